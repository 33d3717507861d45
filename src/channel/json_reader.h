#pragma once

// The lexical layer of strict JSON (RFC 8259) over one text, shared by every
// decoder of the project: white space, strings, numbers and literals, and the
// syntax errors in one wording ("invalid character 'x' <context>",
// "unexpected end of JSON input"), the members of an object one by one, and
// values skipped whole. Strings decode escapes and surrogate pairs; a lone
// surrogate and each byte outside a valid UTF-8 sequence become U+FFFD.

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"

namespace velmora {

enum class JsonType { object, array, string, number, boolean, null };

// "object", "array", "string", "number", "bool", "null": the words of the
// decoders' type errors.
const char* jsonTypeName(JsonType type);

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

  // Skips white space and names the type of the value that starts next.
  Result<JsonType> nextValueType();

  // Reads one value whole, checking its syntax at every depth without
  // recursion, so any nesting is safe.
  Result<void> skipValue();

  // Reads the object that starts at the next byte ('{', checked by the
  // caller), calling onMember(std::string key) with the reader at the
  // member's value, which onMember must read; its error ends the walk.
  template <typename OnMember>
  Result<void> forEachMember(OnMember&& onMember) {
    auto empty = openContainer('}');
    if (!empty) return std::unexpected(empty.error());
    bool more = !*empty;
    while (more) {
      std::string key;
      if (auto ok = readMemberKey(&key); !ok) return ok;
      if (auto ok = onMember(std::move(key)); !ok) return ok;
      auto next = afterItem('}', kAfterMember);
      if (!next) return std::unexpected(next.error());
      more = *next;
    }
    return {};
  }

  // Reads the array that starts at the next byte ('[', checked by the
  // caller), calling onElement() with the reader at each element, which
  // onElement must read; its error ends the walk.
  template <typename OnElement>
  Result<void> forEachElement(OnElement&& onElement) {
    auto empty = openContainer(']');
    if (!empty) return std::unexpected(empty.error());
    bool more = !*empty;
    while (more) {
      if (auto ok = onElement(); !ok) return ok;
      auto next = afterItem(']', kAfterElement);
      if (!next) return std::unexpected(next.error());
      more = *next;
    }
    return {};
  }

  std::unexpected<Error> unexpectedEnd() const;
  // "invalid character '<next byte>' <context>"; only when !atEnd().
  std::unexpected<Error> syntaxError(const char* context) const;

 private:
  // Reads '{' or '[' and says whether `close` follows at once.
  Result<bool> openContainer(char close);
  // After an array element or an object member: reads ',' (true: another
  // follows) or `close`; `context` ends the syntax error's text.
  Result<bool> afterItem(char close, const char* context);
  static constexpr const char* kAfterMember = "after object key:value pair";
  static constexpr const char* kAfterElement = "after array element";
  // Reads `"key" :`; `key`, when given, receives the decoded key.
  Result<void> readMemberKey(std::string* key);
  Result<void> readEscape(std::string* out);
  Result<char32_t> readHex4();
  void skipDigits();

  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace velmora
