#pragma once

// The one kind of message the helper sends: a map from key to a string, a
// signed 64-bit integer, a boolean, a list of strings or a list of objects
// of the same kinds, always holding the key "event".

#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>

namespace velmora {

struct EventObject;
using EventObjects = std::vector<EventObject>;
using EventValue = std::variant<std::string, std::int64_t, bool, std::vector<std::string>, EventObjects>;

// std::map orders keys byte by byte, which is the order the JSON text needs.
using Event = std::map<std::string, EventValue>;

// An element of a list of objects, keyed like an event.
struct EventObject {
  Event members;
  bool operator==(const EventObject&) const = default;
};

// Compact JSON, members in ascending byte order of their keys. Strings escape
// '"', '\\', control bytes, '<', '>', '&', U+2028 and U+2029; each byte outside
// a valid UTF-8 sequence becomes \ufffd.
std::string encodeEvent(const Event& event);

// JSON string literal of `text` with the escaping above, quotes included.
std::string encodeJsonString(std::string_view text);

// One value as encodeEvent() writes it.
std::string encodeEventValue(const EventValue& value);

}  // namespace velmora
