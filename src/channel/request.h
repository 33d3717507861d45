#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace velmora {

// A request member as sent: nullopt when it is absent or null; the complaint
// instead of a value when its JSON type is wrong, for the command that reads
// it to report (such a member never fails the decoding).
template <typename T>
using RequestMember = std::optional<Result<T>>;

// The members of `start` that choose how Tor reaches its network, unchecked.
struct NetworkRequest {
  RequestMember<std::vector<std::string>> bridges;         // "bridges": strings
  RequestMember<std::string> proxy;                        // "proxy": a string
  RequestMember<std::vector<std::string>> reachablePorts;  // "reachablePorts": number literals
  RequestMember<std::string> builtinBridges;               // "builtinBridges": a transport's name
  RequestMember<bool> automatic;                           // "automatic": true or false
  // "country": where the user is, for the bridge distributor's settings;
  // absent or null lets the distributor guess.
  RequestMember<std::string> country;
};

// The members of the requests for bridges from the distributor, unchecked.
struct BridgeRequest {
  RequestMember<std::string> transport;  // "transport": the kind of bridges asked for
  RequestMember<std::string> challenge;  // "challenge": as the distributor gave it
  RequestMember<std::string> solution;   // "solution": the user's answer to the picture
};

struct Request {
  std::string Cmd;  // from the member "cmd"; empty when the body gives none
  NetworkRequest network;
  BridgeRequest bridge;
};

// Strict JSON (RFC 8259), one value with optional white space around it.
// A top-level object's members whose key equals "cmd" ignoring ASCII case set
// Cmd, the last one winning; a null value leaves it; any other non-string
// value is a type error, reported once the whole body has been checked. A
// top-level null gives an empty request. Runs in linear time without recursion.
// The keys "bridges", "proxy", "reachablePorts", "builtinBridges", "automatic"
// and "country" are matched the same way and fill `network`, and
// "transport", "challenge" and "solution" fill `bridge`; their type errors
// are kept in the member: "bridges must be an array of strings", "proxy must
// be a string", "reachablePorts must be an array of numbers", "builtinBridges
// must be a string", "automatic must be true or false", and "<key> must be a
// string" for the others.
Result<Request> decodeRequest(std::string_view body);

}  // namespace velmora
