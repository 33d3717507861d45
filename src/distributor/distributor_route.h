#pragma once

// How the bridge distributor is reached: the bundle's data/distributor.txt.
//
//   # comments and blank lines
//   distributor https://bridges.torproject.org/moat/
//   meek_lite targets=https://front.example|cdn.example+www.cdn.example
//
// The transport line gives the transport's arguments as key=value words.

#include <string>
#include <string_view>

#include "base/error.h"
#include "distributor/transport_arguments.h"

namespace velmora::distributor {

// The file's path inside the bundle.
inline constexpr std::string_view kDistributorFile = "data/distributor.txt";

struct DistributorRoute {
  std::string host;        // the TLS name and the Host header: "bridges.torproject.org"
  std::string pathPrefix;  // each endpoint's path follows it: "/moat/"
  std::string transport;   // "meek_lite", the one transport that carries it
  TransportArguments arguments;
};

// Errors name the line: "line 3: ...".
Result<DistributorRoute> parseDistributorRoute(std::string_view text);

}  // namespace velmora::distributor
