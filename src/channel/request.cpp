#include "channel/request.h"

#include <optional>
#include <vector>

#include "channel/utf8.h"

namespace velmora {
namespace {

bool equalsCmdIgnoringCase(std::string_view key) {
  if (key.size() != 3) return false;
  auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
  return lower(key[0]) == 'c' && lower(key[1]) == 'm' && lower(key[2]) == 'd';
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

std::string describe(char c) {
  if (c == '\'') return "'\\''";
  if (static_cast<unsigned char>(c) < 0x20) {
    static constexpr char kHex[] = "0123456789abcdef";
    return std::string("'\\x") + kHex[(c >> 4) & 0xF] + kHex[c & 0xF] + "'";
  }
  return std::string("'") + c + "'";
}

class RequestParser {
 public:
  explicit RequestParser(std::string_view text) : text_(text) {}

  Result<Request> parse() {
    if (auto ok = parseDocument(); !ok) return std::unexpected(ok.error());
    if (typeError_) return std::unexpected(*typeError_);
    return request_;
  }

 private:
  // Where a value stands decides what it may set.
  enum class Slot { topLevel, cmdMember, ignored };

  Result<void> parseDocument() {
    std::optional<Slot> pending = Slot::topLevel;  // a value is expected in this slot
    for (;;) {
      while (pending) {
        auto next = parseValue(*pending);
        if (!next) return std::unexpected(next.error());
        pending = *next;
      }
      // Close containers, or move on to the next member or element.
      skipWhiteSpace();
      if (stack_.empty()) {
        if (pos_ != text_.size()) return syntaxError("after top-level value");
        return {};
      }
      if (atEnd()) return unexpectedEnd();
      const char c = text_[pos_++];
      const char open = stack_.back();
      if (c == ',') {
        if (open == '[') {
          pending = Slot::ignored;
          continue;
        }
        auto slot = parseMemberKey();
        if (!slot) return std::unexpected(slot.error());
        pending = *slot;
      } else if ((open == '{' && c == '}') || (open == '[' && c == ']')) {
        stack_.pop_back();
      } else {
        --pos_;
        return syntaxError(open == '{' ? "after object key:value pair" : "after array element");
      }
    }
  }

  // Parses "key" ':' and says which slot the member's value fills.
  Result<Slot> parseMemberKey() {
    skipWhiteSpace();
    if (atEnd()) return unexpectedEnd();
    if (text_[pos_] != '"') return syntaxError("looking for beginning of object key string");
    std::string key;
    if (auto ok = parseString(&key); !ok) return std::unexpected(ok.error());
    skipWhiteSpace();
    if (atEnd()) return unexpectedEnd();
    if (text_[pos_] != ':') return syntaxError("after object key");
    ++pos_;
    return stack_.size() == 1 && equalsCmdIgnoringCase(key) ? Slot::cmdMember : Slot::ignored;
  }

  // Parses a scalar whole, or opens a container. Returns the slot of the
  // value expected next when a non-empty container was opened.
  Result<std::optional<Slot>> parseValue(Slot slot) {
    skipWhiteSpace();
    if (atEnd()) return unexpectedEnd();
    const char c = text_[pos_];
    if (c == '{' || c == '[') {
      noteType(slot, c == '{' ? "object" : "array", c == '{');
      ++pos_;
      stack_.push_back(c);
      skipWhiteSpace();
      if (atEnd()) return unexpectedEnd();
      if (text_[pos_] == (c == '{' ? '}' : ']')) {
        ++pos_;
        stack_.pop_back();
        return std::nullopt;
      }
      if (c == '[') return Slot::ignored;
      return parseMemberKey();
    }
    Result<void> scalar{};
    if (c == '"') {
      std::string value;
      scalar = parseString(slot == Slot::cmdMember ? &value : nullptr);
      if (scalar && slot == Slot::cmdMember) request_.Cmd = std::move(value);
      noteType(slot, "string", false);
    } else if (c == '-' || isDigit(c)) {
      scalar = parseNumber();
      noteType(slot, "number", false);
    } else if (c == 't' || c == 'f') {
      scalar = parseLiteral(c == 't' ? "true" : "false");
      noteType(slot, "bool", false);
    } else if (c == 'n') {
      scalar = parseLiteral("null");
    } else {
      return syntaxError("looking for beginning of value");
    }
    if (!scalar) return std::unexpected(scalar.error());
    return std::nullopt;
  }

  Result<void> parseLiteral(std::string_view literal) {
    for (char expected : literal) {
      if (atEnd()) return unexpectedEnd();
      if (text_[pos_] != expected) return syntaxError("in literal");
      ++pos_;
    }
    return {};
  }

  // Records the first value of a type that cannot go where it stands.
  void noteType(Slot slot, const char* type, bool objectAtTop) {
    if (typeError_) return;
    if (slot == Slot::cmdMember && std::string_view(type) != "string") {
      typeError_ = Error(std::string("json: cannot decode ") + type + " into the string cmd");
    } else if (slot == Slot::topLevel && !objectAtTop) {
      typeError_ = Error(std::string("json: cannot decode ") + type + " into a request object");
    }
  }

  Result<void> parseNumber() {
    if (text_[pos_] == '-') ++pos_;
    if (atEnd()) return unexpectedEnd();
    if (text_[pos_] == '0') {
      ++pos_;
    } else if (isDigit(text_[pos_])) {
      while (!atEnd() && isDigit(text_[pos_])) ++pos_;
    } else {
      return syntaxError("in numeric literal");
    }
    if (!atEnd() && text_[pos_] == '.') {
      ++pos_;
      if (atEnd()) return unexpectedEnd();
      if (!isDigit(text_[pos_])) return syntaxError("after decimal point in numeric literal");
      while (!atEnd() && isDigit(text_[pos_])) ++pos_;
    }
    if (!atEnd() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
      ++pos_;
      if (!atEnd() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
      if (atEnd()) return unexpectedEnd();
      if (!isDigit(text_[pos_])) return syntaxError("in exponent of numeric literal");
      while (!atEnd() && isDigit(text_[pos_])) ++pos_;
    }
    return {};
  }

  // Parses the string at pos_ (which is '"'); decodes it into `out` if given.
  Result<void> parseString(std::string* out) {
    ++pos_;
    for (;;) {
      if (atEnd()) return unexpectedEnd();
      const auto byte = static_cast<unsigned char>(text_[pos_]);
      if (byte == '"') {
        ++pos_;
        return {};
      }
      if (byte < 0x20) return syntaxError("in string literal");
      if (byte == '\\') {
        if (auto ok = parseEscape(out); !ok) return ok;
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

  Result<void> parseEscape(std::string* out) {
    ++pos_;  // the backslash
    if (atEnd()) return unexpectedEnd();
    const char c = text_[pos_++];
    char plain = 0;
    switch (c) {
      case '"': plain = '"'; break;
      case '\\': plain = '\\'; break;
      case '/': plain = '/'; break;
      case 'b': plain = '\b'; break;
      case 'f': plain = '\f'; break;
      case 'n': plain = '\n'; break;
      case 'r': plain = '\r'; break;
      case 't': plain = '\t'; break;
      case 'u': break;
      default: --pos_; return syntaxError("in string escape code");
    }
    if (plain != 0) {
      if (out) out->push_back(plain);
      return {};
    }
    auto unit = parseHex4();
    if (!unit) return std::unexpected(unit.error());
    char32_t code = *unit;
    if (code >= 0xD800 && code <= 0xDBFF && text_.substr(pos_, 2) == "\\u") {
      // A high surrogate pairs only with a low one that follows at once.
      const std::size_t save = pos_;
      pos_ += 2;
      auto low = parseHex4();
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

  Result<char32_t> parseHex4() {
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

  void skipWhiteSpace() {
    while (!atEnd()) {
      const char c = text_[pos_];
      if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return;
      ++pos_;
    }
  }

  bool atEnd() const { return pos_ >= text_.size(); }

  std::unexpected<Error> unexpectedEnd() const {
    return std::unexpected(Error("unexpected end of JSON input"));
  }

  std::unexpected<Error> syntaxError(const char* context) const {
    return std::unexpected(Error("invalid character " + describe(text_[pos_]) + " " + context));
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  std::vector<char> stack_;  // the open '{' and '[', innermost last
  Request request_;
  std::optional<Error> typeError_;
};

}  // namespace

Result<Request> decodeRequest(std::string_view body) { return RequestParser(body).parse(); }

}  // namespace velmora
