#pragma once

// What the helper asks the bridge distributor and what it answers: the path
// and JSON body of each request, and a strict reader for each answer. Pure:
// no I/O, nothing logged. Bridge lines are only checked to be short strings
// without control bytes here; their form is checked where Tor is given them.

#include <cstddef>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace velmora::distributor {

inline constexpr std::string_view kDistributorContentType = "application/vnd.api+json";

// The bounds of an answer; anything past them makes it malformed.
inline constexpr std::size_t kMaxSettings = 64;
inline constexpr std::size_t kMaxBridgeLines = 64;     // per setting, transport or answer
inline constexpr std::size_t kMaxBridgeLine = 2048;    // bytes
inline constexpr std::size_t kMaxImage = 1024 * 1024;  // bytes of base64
inline constexpr std::size_t kMaxCountries = 512;

struct DistributorRequest {
  std::string_view endpoint;  // after the route's path: "circumvention/settings", "fetch", ...
  std::string body;
};

// Transport names as the distributor spells them ("obfs4", "snowflake", ...).
using TransportNames = std::span<const std::string>;

// The settings that work from `country`, or from wherever the distributor
// sees the request come from when it is nullopt.
DistributorRequest settingsRequest(TransportNames transports,
                                   std::optional<std::string_view> country);
// The settings that work from most places.
DistributorRequest defaultsRequest(TransportNames transports);
DistributorRequest builtinBridgesRequest(TransportNames transports);
// The countries the distributor has settings for.
DistributorRequest countriesRequest();
// A picture to solve before the distributor hands out bridges of `transport`.
DistributorRequest challengeRequest(std::string_view transport);
// The answer to that picture.
DistributorRequest solutionRequest(std::string_view transport, std::string_view challenge,
                                   std::string_view solution);

struct BridgeSetting {
  std::string type;                // "obfs4", "snowflake", ...
  std::string source;              // "builtin" or "bridgedb"
  std::vector<std::string> lines;  // may be empty for builtin: use the built-in lines of `type`
};

struct CircumventionSettings {
  std::optional<std::string> country;   // where the distributor placed the request
  std::vector<BridgeSetting> settings;  // most useful first; none: connect directly
};

// The helper's transport name ("obfs4", "snowflake", "meek_lite", "webtunnel",
// or any other as the distributor names it) to its lines.
using BuiltinBridges = std::map<std::string, std::vector<std::string>>;

struct BridgeChallenge {
  std::string transport;
  std::string image;      // a JPEG in base64
  std::string challenge;  // handed back with the solution
};

// Each reader fails with the distributor's own error when the answer is
// {"errors":[{"code":N,...}]}, in a text of this program's per code (the
// distributor's detail is never used):
//   400 "the distributor could not read the request"
//   404 "no transport works in that country"
//   406 "the distributor does not know that country"
//   419 "the answer to the picture was wrong"
//   N   "the distributor answered with error N"
// and with "the distributor's answer is not what was asked for: <reason>"
// when it is not the answer its request asks for.

// The answer to settingsRequest and defaultsRequest.
Result<CircumventionSettings> readSettingsAnswer(std::string_view json);
// "meek" and the older "meek-azure" both become "meek_lite".
Result<BuiltinBridges> readBuiltinBridgesAnswer(std::string_view json);
// Two lower-case letters each.
Result<std::vector<std::string>> readCountriesAnswer(std::string_view json);
Result<BridgeChallenge> readChallengeAnswer(std::string_view json);
// The bridge lines that a right solution brings.
Result<std::vector<std::string>> readSolutionAnswer(std::string_view json);

}  // namespace velmora::distributor
