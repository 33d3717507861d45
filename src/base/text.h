#pragma once

// Byte-level facts about text that the encoders, decoders and matchers share.

#include <algorithm>
#include <string_view>

namespace velmora {

// Lower-case hexadecimal digits, indexed by their value.
inline constexpr std::string_view kHexDigits = "0123456789abcdef";

// The white space of RE2's `\s`: space, tab, line feed, form feed and carriage
// return; vertical tab is not included.
constexpr bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

constexpr bool isDigit(char c) { return c >= '0' && c <= '9'; }

constexpr bool isHexDigit(char c) {
  return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

constexpr char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// Whether `text` is `lower` with any of its ASCII letters in upper case;
// `lower` is written in lower case.
constexpr bool equalsIgnoringCase(std::string_view text, std::string_view lower) {
  return std::equal(text.begin(), text.end(), lower.begin(), lower.end(),
                    [](char a, char b) { return lowerAscii(a) == b; });
}

}  // namespace velmora
