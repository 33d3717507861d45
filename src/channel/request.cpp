#include "channel/request.h"

#include "base/text.h"
#include "channel/json_reader.h"

namespace velmora {
namespace {

std::string cannotDecode(JsonType type, const char* into) {
  return std::string("json: cannot decode ") + jsonTypeName(type) + " into " + into;
}

// A type error is kept until the whole body is read: a syntax error anywhere wins over it.
Result<void> readCmd(JsonReader& in, Request& request, std::optional<Error>& typeError) {
  auto type = in.nextValueType();
  if (!type) return std::unexpected(type.error());
  if (*type == JsonType::string) {
    std::string value;
    if (auto ok = in.readString(&value); !ok) return ok;
    request.Cmd = std::move(value);
    return {};
  }
  if (*type != JsonType::null && !typeError)
    typeError = Error(cannotDecode(*type, "the string cmd"));
  return in.skipValue();
}

// Reads one value of `expected` type; a value of another type is skipped and
// gives nullopt.
Result<std::optional<std::string>> readScalar(JsonReader& in, JsonType type, JsonType expected) {
  if (type != expected) {
    if (auto ok = in.skipValue(); !ok) return std::unexpected(ok.error());
    return std::nullopt;
  }
  if (expected == JsonType::number) {
    auto literal = in.readNumber();
    if (!literal) return std::unexpected(literal.error());
    return std::string(*literal);
  }
  std::string value;
  if (auto ok = in.readString(&value); !ok) return std::unexpected(ok.error());
  return value;
}

// A string, or the complaint when the value is of another type; null leaves the member.
Result<void> readStringMember(JsonReader& in, RequestMember<std::string>& member,
                              const char* complaint) {
  auto type = in.nextValueType();
  if (!type) return std::unexpected(type.error());
  if (*type == JsonType::null) return in.readLiteral("null");
  auto value = readScalar(in, *type, JsonType::string);
  if (!value) return std::unexpected(value.error());
  member = *value ? Result<std::string>(std::move(**value)) : fail(complaint);
  return {};
}

// true or false, or the complaint when the value is of another type; null leaves the member.
Result<void> readBoolMember(JsonReader& in, RequestMember<bool>& member, const char* complaint) {
  auto type = in.nextValueType();
  if (!type) return std::unexpected(type.error());
  if (*type == JsonType::null) return in.readLiteral("null");
  if (*type != JsonType::boolean) {
    member = fail(complaint);
    return in.skipValue();
  }
  const bool value = in.peek() == 't';
  if (auto ok = in.readLiteral(value ? "true" : "false"); !ok) return ok;
  member = value;
  return {};
}

// An array whose elements are all of `element` type, or the complaint.
Result<void> readArrayMember(JsonReader& in, RequestMember<std::vector<std::string>>& member,
                             JsonType element, const char* complaint) {
  auto type = in.nextValueType();
  if (!type) return std::unexpected(type.error());
  if (*type == JsonType::null) return in.readLiteral("null");
  if (*type != JsonType::array) {
    member = fail(complaint);
    return in.skipValue();
  }
  std::vector<std::string> values;
  bool wellTyped = true;
  auto read = in.forEachElement([&]() -> Result<void> {
    auto elementType = in.nextValueType();
    if (!elementType) return std::unexpected(elementType.error());
    auto value = readScalar(in, *elementType, element);
    if (!value) return std::unexpected(value.error());
    if (*value) {
      values.push_back(std::move(**value));
    } else {
      wellTyped = false;
    }
    return {};
  });
  if (!read) return read;
  member = wellTyped ? Result<std::vector<std::string>>(std::move(values)) : fail(complaint);
  return {};
}

Result<void> readMember(JsonReader& in, const std::string& key, Request& request,
                        std::optional<Error>& typeError) {
  if (equalsIgnoringCase(key, "cmd")) return readCmd(in, request, typeError);
  NetworkRequest& network = request.network;
  if (equalsIgnoringCase(key, "bridges")) {
    return readArrayMember(in, network.bridges, JsonType::string,
                           "bridges must be an array of strings");
  }
  if (equalsIgnoringCase(key, "proxy")) {
    return readStringMember(in, network.proxy, "proxy must be a string");
  }
  if (equalsIgnoringCase(key, "builtinbridges")) {
    return readStringMember(in, network.builtinBridges, "builtinBridges must be a string");
  }
  if (equalsIgnoringCase(key, "automatic")) {
    return readBoolMember(in, network.automatic, "automatic must be true or false");
  }
  if (equalsIgnoringCase(key, "reachableports")) {
    return readArrayMember(in, network.reachablePorts, JsonType::number,
                           "reachablePorts must be an array of numbers");
  }
  if (equalsIgnoringCase(key, "country")) {
    return readStringMember(in, network.country, "country must be a string");
  }
  BridgeRequest& bridge = request.bridge;
  if (equalsIgnoringCase(key, "transport")) {
    return readStringMember(in, bridge.transport, "transport must be a string");
  }
  if (equalsIgnoringCase(key, "challenge")) {
    return readStringMember(in, bridge.challenge, "challenge must be a string");
  }
  if (equalsIgnoringCase(key, "solution")) {
    return readStringMember(in, bridge.solution, "solution must be a string");
  }
  return in.skipValue();
}

}  // namespace

Result<Request> decodeRequest(std::string_view body) {
  JsonReader in(body);
  Request request;
  std::optional<Error> typeError;
  auto type = in.nextValueType();
  if (!type) return std::unexpected(type.error());
  Result<void> read{};
  if (*type == JsonType::object) {
    read =
        in.forEachMember([&](std::string key) { return readMember(in, key, request, typeError); });
  } else {
    if (*type != JsonType::null) typeError = Error(cannotDecode(*type, "a request object"));
    read = in.skipValue();
  }
  if (!read) return std::unexpected(read.error());
  in.skipWhiteSpace();
  if (!in.atEnd()) return in.syntaxError("after top-level value");
  if (typeError) return std::unexpected(*typeError);
  return request;
}

}  // namespace velmora
