#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace velmora {

struct Request {
  std::string Cmd;  // from the member "cmd"; empty when the body gives none
};

// Strict JSON (RFC 8259), one value with optional white space around it.
// A top-level object's members whose key equals "cmd" ignoring ASCII case set
// Cmd, the last one winning; a null value leaves it; any other non-string
// value is a type error, reported once the whole body has been checked. A
// top-level null gives an empty request. Runs in linear time without recursion.
Result<Request> decodeRequest(std::string_view body);

}  // namespace velmora
