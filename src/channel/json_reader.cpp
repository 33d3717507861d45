#include "channel/json_reader.h"

#include <vector>

#include "base/text.h"
#include "channel/utf8.h"

namespace velmora {
namespace {

std::string describe(char c) {
  if (c == '\'') return "'\\''";
  if (static_cast<unsigned char>(c) < 0x20) {
    const auto byte = static_cast<unsigned char>(c);
    return std::string("'\\x") + kHexDigits[byte >> 4] + kHexDigits[byte & 0xFu] + "'";
  }
  return std::string("'") + c + "'";
}

}  // namespace

const char* jsonTypeName(JsonType type) {
  switch (type) {
    case JsonType::object: return "object";
    case JsonType::array: return "array";
    case JsonType::string: return "string";
    case JsonType::number: return "number";
    case JsonType::boolean: return "bool";
    case JsonType::null: return "null";
  }
  return "";
}

void JsonReader::skipWhiteSpace() {
  while (!atEnd()) {
    const char c = text_[pos_];
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return;
    ++pos_;
  }
}

std::unexpected<Error> JsonReader::unexpectedEnd() const {
  return std::unexpected(Error("unexpected end of JSON input"));
}

std::unexpected<Error> JsonReader::syntaxError(const char* context) const {
  return std::unexpected(Error("invalid character " + describe(text_[pos_]) + " " + context));
}

Result<JsonType> JsonReader::nextValueType() {
  skipWhiteSpace();
  if (atEnd()) return unexpectedEnd();
  const char c = text_[pos_];
  switch (c) {
    case '{': return JsonType::object;
    case '[': return JsonType::array;
    case '"': return JsonType::string;
    case 't':
    case 'f': return JsonType::boolean;
    case 'n': return JsonType::null;
    default:
      if (c == '-' || isDigit(c)) return JsonType::number;
      return syntaxError("looking for beginning of value");
  }
}

Result<bool> JsonReader::openContainer(char close) {
  ++pos_;  // the '{' or '['
  skipWhiteSpace();
  if (atEnd()) return unexpectedEnd();
  if (text_[pos_] != close) return false;
  ++pos_;
  return true;
}

Result<bool> JsonReader::afterItem(char close, const char* context) {
  skipWhiteSpace();
  if (atEnd()) return unexpectedEnd();
  const char c = text_[pos_];
  if (c != ',' && c != close) return syntaxError(context);
  ++pos_;
  return c == ',';
}

Result<void> JsonReader::readMemberKey(std::string* key) {
  skipWhiteSpace();
  if (atEnd()) return unexpectedEnd();
  if (text_[pos_] != '"') return syntaxError("looking for beginning of object key string");
  if (auto ok = readString(key); !ok) return ok;
  skipWhiteSpace();
  if (atEnd()) return unexpectedEnd();
  if (text_[pos_] != ':') return syntaxError("after object key");
  ++pos_;
  return {};
}

Result<void> JsonReader::skipValue() {
  std::vector<char> open;  // '{' and '[' of the containers still open, innermost last
  for (;;) {
    // A value starts here.
    auto type = nextValueType();
    if (!type) return std::unexpected(type.error());
    Result<void> scalar{};
    switch (*type) {
      case JsonType::object: {
        auto empty = openContainer('}');
        if (!empty) return std::unexpected(empty.error());
        if (*empty) break;
        open.push_back('{');
        if (auto ok = readMemberKey(nullptr); !ok) return ok;
        continue;
      }
      case JsonType::array: {
        auto empty = openContainer(']');
        if (!empty) return std::unexpected(empty.error());
        if (*empty) break;
        open.push_back('[');
        continue;
      }
      case JsonType::string: scalar = readString(nullptr); break;
      case JsonType::number:
        if (auto number = readNumber(); !number) scalar = std::unexpected(number.error());
        break;
      case JsonType::boolean: scalar = readLiteral(text_[pos_] == 't' ? "true" : "false"); break;
      case JsonType::null: scalar = readLiteral("null"); break;
    }
    if (!scalar) return scalar;
    // A value ended: close containers until one expects another value.
    for (bool nextValue = false; !nextValue;) {
      if (open.empty()) return {};
      if (open.back() == '{') {
        auto more = afterItem('}', kAfterMember);
        if (!more) return std::unexpected(more.error());
        if (!*more) {
          open.pop_back();
          continue;
        }
        if (auto ok = readMemberKey(nullptr); !ok) return ok;
        nextValue = true;
      } else {
        auto more = afterItem(']', kAfterElement);
        if (!more) return std::unexpected(more.error());
        if (!*more) open.pop_back();
        nextValue = *more;
      }
    }
  }
}

Result<void> JsonReader::readLiteral(std::string_view literal) {
  for (char expected : literal) {
    if (atEnd()) return unexpectedEnd();
    if (text_[pos_] != expected) return syntaxError("in literal");
    ++pos_;
  }
  return {};
}

void JsonReader::skipDigits() {
  while (!atEnd() && isDigit(text_[pos_])) ++pos_;
}

Result<std::string_view> JsonReader::readNumber() {
  const std::size_t start = pos_;
  if (text_[pos_] == '-') ++pos_;
  if (atEnd()) return unexpectedEnd();
  if (text_[pos_] == '0') {
    ++pos_;
  } else if (isDigit(text_[pos_])) {
    skipDigits();
  } else {
    return syntaxError("in numeric literal");
  }
  if (!atEnd() && text_[pos_] == '.') {
    ++pos_;
    if (atEnd()) return unexpectedEnd();
    if (!isDigit(text_[pos_])) return syntaxError("after decimal point in numeric literal");
    skipDigits();
  }
  if (!atEnd() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
    ++pos_;
    if (!atEnd() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
    if (atEnd()) return unexpectedEnd();
    if (!isDigit(text_[pos_])) return syntaxError("in exponent of numeric literal");
    skipDigits();
  }
  return text_.substr(start, pos_ - start);
}

Result<void> JsonReader::readString(std::string* out) {
  ++pos_;  // the opening quote
  for (;;) {
    if (atEnd()) return unexpectedEnd();
    const auto byte = static_cast<unsigned char>(text_[pos_]);
    if (byte == '"') {
      ++pos_;
      return {};
    }
    if (byte < 0x20) return syntaxError("in string literal");
    if (byte == '\\') {
      if (auto ok = readEscape(out); !ok) return ok;
      continue;
    }
    if (byte < 0x80) {
      if (out) out->push_back(static_cast<char>(byte));
      ++pos_;
      continue;
    }
    const Utf8Sequence seq = decodeUtf8(text_.substr(pos_));
    if (out) appendUtf8(*out, seq.codePoint);
    pos_ += seq.length;
  }
}

Result<void> JsonReader::readEscape(std::string* out) {
  ++pos_;  // the backslash
  if (atEnd()) return unexpectedEnd();
  char plain = 0;
  switch (text_[pos_]) {
    case '"': plain = '"'; break;
    case '\\': plain = '\\'; break;
    case '/': plain = '/'; break;
    case 'b': plain = '\b'; break;
    case 'f': plain = '\f'; break;
    case 'n': plain = '\n'; break;
    case 'r': plain = '\r'; break;
    case 't': plain = '\t'; break;
    case 'u': break;
    default: return syntaxError("in string escape code");
  }
  ++pos_;
  if (plain != 0) {
    if (out) out->push_back(plain);
    return {};
  }
  auto unit = readHex4();
  if (!unit) return std::unexpected(unit.error());
  char32_t code = *unit;
  if (code >= 0xD800 && code <= 0xDBFF && text_.substr(pos_, 2) == "\\u") {
    // A high surrogate pairs only with a low one that follows at once.
    const std::size_t save = pos_;
    pos_ += 2;
    auto low = readHex4();
    if (!low) return std::unexpected(low.error());
    if (*low >= 0xDC00 && *low <= 0xDFFF) {
      code = 0x10000 + ((code - 0xD800) << 10) + (*low - 0xDC00);
    } else {
      pos_ = save;
      code = 0xFFFD;
    }
  } else if (code >= 0xD800 && code <= 0xDFFF) {
    code = 0xFFFD;
  }
  if (out) appendUtf8(*out, code);
  return {};
}

Result<char32_t> JsonReader::readHex4() {
  char32_t value = 0;
  for (int i = 0; i < 4; ++i) {
    if (atEnd()) return unexpectedEnd();
    const char c = text_[pos_];
    int digit;
    if (isDigit(c)) {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return syntaxError("in \\u hexadecimal character escape");
    }
    value = value * 16 + static_cast<char32_t>(digit);
    ++pos_;
  }
  return value;
}

}  // namespace velmora
