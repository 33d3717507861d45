#include "channel/event_decoder.h"

#include <charconv>

#include "channel/json_reader.h"

namespace velmora {
namespace {

std::string quoted(const std::string& key) { return encodeJsonString(key); }

// Lists of objects nest once: an event's list may hold objects, and theirs
// strings, numbers, booleans and lists of strings.
constexpr int kMaxObjectDepth = 1;

Result<EventValue> readValue(JsonReader& in, const std::string& key, int depth);

Result<Event> readMembers(JsonReader& in, int depth) {
  Event members;
  auto read = in.forEachMember([&](std::string key) -> Result<void> {
    auto value = readValue(in, key, depth);
    if (!value) return std::unexpected(value.error());
    if (members.contains(key)) return fail("json: duplicate key " + quoted(key));
    members.emplace(std::move(key), std::move(*value));
    return {};
  });
  if (!read) return std::unexpected(read.error());
  return members;
}

// A list's elements are all strings or, within the depth, all objects; an
// empty list comes back as a list of strings.
Result<EventValue> readList(JsonReader& in, const std::string& key, int depth) {
  std::vector<std::string> texts;
  EventObjects objects;
  auto read = in.forEachElement([&]() -> Result<void> {
    auto type = in.nextValueType();
    if (!type) return std::unexpected(type.error());
    if (*type == JsonType::string && objects.empty()) {
      return in.readString(&texts.emplace_back());
    }
    if (*type == JsonType::object && texts.empty() && depth < kMaxObjectDepth) {
      auto members = readMembers(in, depth + 1);
      if (!members) return std::unexpected(members.error());
      objects.push_back({std::move(*members)});
      return {};
    }
    return fail(std::string("json: cannot decode ") + jsonTypeName(*type) +
                " into an element of the list " + quoted(key));
  });
  if (!read) return std::unexpected(read.error());
  if (!objects.empty()) return EventValue(std::move(objects));
  return EventValue(std::move(texts));
}

Result<EventValue> readValue(JsonReader& in, const std::string& key, int depth) {
  auto type = in.nextValueType();
  if (!type) return std::unexpected(type.error());
  switch (*type) {
    case JsonType::array:
      return readList(in, key, depth);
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
  auto event = readMembers(in, 0);
  if (!event) return std::unexpected(event.error());
  in.skipWhiteSpace();
  if (!in.atEnd()) return in.syntaxError("after top-level value");
  return event;
}

}  // namespace velmora
