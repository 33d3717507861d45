#include "channel/request.h"

#include <optional>

#include "channel/json_reader.h"

namespace velmora {
namespace {

bool equalsCmdIgnoringCase(std::string_view key) {
  if (key.size() != 3) return false;
  auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
  return lower(key[0]) == 'c' && lower(key[1]) == 'm' && lower(key[2]) == 'd';
}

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

}  // namespace

Result<Request> decodeRequest(std::string_view body) {
  JsonReader in(body);
  Request request;
  std::optional<Error> typeError;
  auto type = in.nextValueType();
  if (!type) return std::unexpected(type.error());
  Result<void> read{};
  if (*type == JsonType::object) {
    read = in.forEachMember([&](std::string key) {
      return equalsCmdIgnoringCase(key) ? readCmd(in, request, typeError) : in.skipValue();
    });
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
