#include "channel/event_decoder.h"

#include <charconv>

#include "channel/json_reader.h"

namespace velmora {
namespace {

// The JSON type a value starting with `c` has; nullptr when none does.
const char* typeStartingWith(char c) {
  switch (c) {
    case '{': return "object";
    case '[': return "array";
    case '"': return "string";
    case 't': case 'f': return "bool";
    case 'n': return "null";
    default: return (c == '-' || (c >= '0' && c <= '9')) ? "number" : nullptr;
  }
}

std::string quoted(const std::string& key) { return encodeJsonString(key); }

Result<EventValue> readValue(JsonReader& in, const std::string& key) {
  in.skipWhiteSpace();
  if (in.atEnd()) return in.unexpectedEnd();
  const char c = in.peek();
  const char* type = typeStartingWith(c);
  if (type == nullptr) return in.syntaxError("looking for beginning of value");
  if (c == '"') {
    std::string text;
    if (auto ok = in.readString(&text); !ok) return std::unexpected(ok.error());
    return text;
  }
  if (c == 't' || c == 'f') {
    if (auto ok = in.readLiteral(c == 't' ? "true" : "false"); !ok) {
      return std::unexpected(ok.error());
    }
    return c == 't';
  }
  if (std::string_view(type) == "number") {
    auto literal = in.readNumber();
    if (!literal) return std::unexpected(literal.error());
    std::int64_t number = 0;
    const char* end = literal->data() + literal->size();
    const auto [stop, status] = std::from_chars(literal->data(), end, number);
    if (status != std::errc() || stop != end) {
      return fail("json: the value of " + quoted(key) + " is not a 64-bit integer: " +
                  std::string(*literal));
    }
    return number;
  }
  return fail(std::string("json: cannot decode ") + type + " into the value of " + quoted(key));
}

class EventParser {
 public:
  explicit EventParser(std::string_view json) : in_(json) {}

  Result<Event> parse() {
    in_.skipWhiteSpace();
    if (in_.atEnd()) return in_.unexpectedEnd();
    const char* type = typeStartingWith(in_.peek());
    if (type == nullptr) return in_.syntaxError("looking for beginning of value");
    if (in_.peek() != '{') return fail(std::string("json: cannot decode ") + type + " into an event");
    in_.advance();
    in_.skipWhiteSpace();
    if (in_.atEnd()) return in_.unexpectedEnd();
    if (in_.peek() == '}') {
      in_.advance();
    } else if (auto ok = parseMembers(); !ok) {
      return std::unexpected(ok.error());
    }
    in_.skipWhiteSpace();
    if (!in_.atEnd()) return in_.syntaxError("after top-level value");
    return std::move(event_);
  }

 private:
  // From the first key to the closing brace.
  Result<void> parseMembers() {
    for (;;) {
      in_.skipWhiteSpace();
      if (in_.atEnd()) return in_.unexpectedEnd();
      if (in_.peek() != '"') return in_.syntaxError("looking for beginning of object key string");
      std::string key;
      if (auto ok = in_.readString(&key); !ok) return ok;
      in_.skipWhiteSpace();
      if (in_.atEnd()) return in_.unexpectedEnd();
      if (in_.peek() != ':') return in_.syntaxError("after object key");
      in_.advance();
      auto value = readValue(in_, key);
      if (!value) return std::unexpected(value.error());
      if (event_.contains(key)) return fail("json: duplicate key " + quoted(key));
      event_.emplace(std::move(key), std::move(*value));
      in_.skipWhiteSpace();
      if (in_.atEnd()) return in_.unexpectedEnd();
      const char c = in_.peek();
      if (c != ',' && c != '}') return in_.syntaxError("after object key:value pair");
      in_.advance();
      if (c == '}') return {};
    }
  }

  JsonReader in_;
  Event event_;
};

}  // namespace

Result<Event> decodeEvent(std::string_view json) { return EventParser(json).parse(); }

}  // namespace velmora
