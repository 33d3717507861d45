#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velmora {

struct Utf8Sequence {
  bool valid;
  char32_t codePoint;  // U+FFFD when not valid
  std::size_t length;  // bytes taken: the sequence, or 1 for an invalid byte
};

// Decodes the sequence at the start of a non-empty text. Overlong forms,
// surrogates and values above U+10FFFF are invalid, one byte at a time.
Utf8Sequence decodeUtf8(std::string_view text);

void appendUtf8(std::string& out, char32_t codePoint);

}  // namespace velmora
