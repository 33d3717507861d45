#pragma once

// The lexical layer of strict JSON (RFC 8259) over one text, shared by every
// decoder of the project: white space, strings, numbers and literals, and the
// syntax errors in one wording ("invalid character 'x' <context>",
// "unexpected end of JSON input"). Structure (objects, arrays, nesting) is the
// caller's. Strings decode escapes and surrogate pairs; a lone surrogate and
// each byte outside a valid UTF-8 sequence become U+FFFD.

#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.h"

namespace velmora {

class JsonReader {
 public:
  explicit JsonReader(std::string_view text) : text_(text) {}

  void skipWhiteSpace();
  bool atEnd() const { return pos_ >= text_.size(); }
  // The next byte; only when !atEnd().
  char peek() const { return text_[pos_]; }
  void advance() { ++pos_; }

  // Each reads the token that starts at the next byte, which the caller has
  // checked: '"' for a string, '-' or a digit for a number.
  // `out`, when given, receives the decoded text.
  Result<void> readString(std::string* out);
  // The literal's text as written.
  Result<std::string_view> readNumber();
  // Reads exactly `literal` ("true", "false", "null").
  Result<void> readLiteral(std::string_view literal);

  std::unexpected<Error> unexpectedEnd() const;
  // "invalid character '<next byte>' <context>"; only when !atEnd().
  std::unexpected<Error> syntaxError(const char* context) const;

 private:
  Result<void> readEscape(std::string* out);
  Result<char32_t> readHex4();
  void skipDigits();

  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace velmora
