#pragma once

// Byte-level facts about text that the encoders, decoders and matchers share.

#include <string_view>

namespace velmora {

// Lower-case hexadecimal digits, indexed by their value.
inline constexpr std::string_view kHexDigits = "0123456789abcdef";

// The white space of RE2's `\s`: space, tab, line feed, form feed and carriage
// return; vertical tab is not included.
constexpr bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

}  // namespace velmora
