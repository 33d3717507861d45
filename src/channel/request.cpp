#include "channel/request.h"

#include <optional>
#include <vector>

#include "channel/json_reader.h"

namespace velmora {
namespace {

bool equalsCmdIgnoringCase(std::string_view key) {
  if (key.size() != 3) return false;
  auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
  return lower(key[0]) == 'c' && lower(key[1]) == 'm' && lower(key[2]) == 'd';
}

class RequestParser {
 public:
  explicit RequestParser(std::string_view text) : in_(text) {}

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
      in_.skipWhiteSpace();
      if (stack_.empty()) {
        if (!in_.atEnd()) return in_.syntaxError("after top-level value");
        return {};
      }
      if (in_.atEnd()) return in_.unexpectedEnd();
      const char c = in_.peek();
      const char open = stack_.back();
      if (c == ',') {
        in_.advance();
        if (open == '[') {
          pending = Slot::ignored;
          continue;
        }
        auto slot = parseMemberKey();
        if (!slot) return std::unexpected(slot.error());
        pending = *slot;
      } else if ((open == '{' && c == '}') || (open == '[' && c == ']')) {
        in_.advance();
        stack_.pop_back();
      } else {
        return in_.syntaxError(open == '{' ? "after object key:value pair" : "after array element");
      }
    }
  }

  // Parses "key" ':' and says which slot the member's value fills.
  Result<Slot> parseMemberKey() {
    in_.skipWhiteSpace();
    if (in_.atEnd()) return in_.unexpectedEnd();
    if (in_.peek() != '"') return in_.syntaxError("looking for beginning of object key string");
    std::string key;
    if (auto ok = in_.readString(&key); !ok) return std::unexpected(ok.error());
    in_.skipWhiteSpace();
    if (in_.atEnd()) return in_.unexpectedEnd();
    if (in_.peek() != ':') return in_.syntaxError("after object key");
    in_.advance();
    return stack_.size() == 1 && equalsCmdIgnoringCase(key) ? Slot::cmdMember : Slot::ignored;
  }

  // Parses a scalar whole, or opens a container. Returns the slot of the
  // value expected next when a non-empty container was opened.
  Result<std::optional<Slot>> parseValue(Slot slot) {
    in_.skipWhiteSpace();
    if (in_.atEnd()) return in_.unexpectedEnd();
    const char c = in_.peek();
    if (c == '{' || c == '[') {
      noteType(slot, c == '{' ? "object" : "array", c == '{');
      in_.advance();
      stack_.push_back(c);
      in_.skipWhiteSpace();
      if (in_.atEnd()) return in_.unexpectedEnd();
      if (in_.peek() == (c == '{' ? '}' : ']')) {
        in_.advance();
        stack_.pop_back();
        return std::nullopt;
      }
      if (c == '[') return Slot::ignored;
      return parseMemberKey();
    }
    Result<void> scalar{};
    if (c == '"') {
      std::string value;
      scalar = in_.readString(slot == Slot::cmdMember ? &value : nullptr);
      if (scalar && slot == Slot::cmdMember) request_.Cmd = std::move(value);
      noteType(slot, "string", false);
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      if (auto number = in_.readNumber(); !number) scalar = std::unexpected(number.error());
      noteType(slot, "number", false);
    } else if (c == 't' || c == 'f') {
      scalar = in_.readLiteral(c == 't' ? "true" : "false");
      noteType(slot, "bool", false);
    } else if (c == 'n') {
      scalar = in_.readLiteral("null");
    } else {
      return in_.syntaxError("looking for beginning of value");
    }
    if (!scalar) return std::unexpected(scalar.error());
    return std::nullopt;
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

  JsonReader in_;
  std::vector<char> stack_;  // the open '{' and '[', innermost last
  Request request_;
  std::optional<Error> typeError_;
};

}  // namespace

Result<Request> decodeRequest(std::string_view body) { return RequestParser(body).parse(); }

}  // namespace velmora
