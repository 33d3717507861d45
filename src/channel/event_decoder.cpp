#include "channel/event_decoder.h"

#include <charconv>

#include "channel/json_reader.h"

namespace velmora {
namespace {

std::string quoted(const std::string& key) { return encodeJsonString(key); }

Result<EventValue> readValue(JsonReader& in, const std::string& key) {
  auto type = in.nextValueType();
  if (!type) return std::unexpected(type.error());
  switch (*type) {
    case JsonType::string: {
      std::string text;
      if (auto ok = in.readString(&text); !ok) return std::unexpected(ok.error());
      return text;
    }
    case JsonType::boolean: {
      const bool value = in.peek() == 't';
      if (auto ok = in.readLiteral(value ? "true" : "false"); !ok)
        return std::unexpected(ok.error());
      return value;
    }
    case JsonType::number: {
      auto literal = in.readNumber();
      if (!literal) return std::unexpected(literal.error());
      std::int64_t number = 0;
      const char* end = literal->data() + literal->size();
      const auto [stop, status] = std::from_chars(literal->data(), end, number);
      if (status != std::errc() || stop != end) {
        return fail("json: the value of " + quoted(key) +
                    " is not a 64-bit integer: " + std::string(*literal));
      }
      return number;
    }
    default:
      return fail(std::string("json: cannot decode ") + jsonTypeName(*type) +
                  " into the value of " + quoted(key));
  }
}

}  // namespace

Result<Event> decodeEvent(std::string_view json) {
  JsonReader in(json);
  auto type = in.nextValueType();
  if (!type) return std::unexpected(type.error());
  if (*type != JsonType::object) {
    return fail(std::string("json: cannot decode ") + jsonTypeName(*type) + " into an event");
  }
  Event event;
  auto read = in.forEachMember([&](std::string key) -> Result<void> {
    auto value = readValue(in, key);
    if (!value) return std::unexpected(value.error());
    if (event.contains(key)) return fail("json: duplicate key " + quoted(key));
    event.emplace(std::move(key), std::move(*value));
    return {};
  });
  if (!read) return std::unexpected(read.error());
  in.skipWhiteSpace();
  if (!in.atEnd()) return in.syntaxError("after top-level value");
  return event;
}

}  // namespace velmora
