#pragma once

// One request to the bridge distributor, the whole way: the route's
// transport started as a managed client, a SOCKS5 connection through it
// carrying the transport's arguments, TLS to the distributor's name inside
// that tunnel, and an HTTP POST whose answer body comes back. Every step
// shares one deadline; the transport ends with the request.

#include <chrono>
#include <string>

#include "base/error.h"
#include "distributor/distributor_messages.h"
#include "distributor/distributor_route.h"

namespace velmora::distributor {

struct AskOptions {
  std::string transportProgram;  // lyrebird in the bundle
  std::string stateFolder;       // the transport's own, TOR_PT_STATE_LOCATION
  std::string proxy;             // empty, or the proxy the transport goes through
  std::chrono::milliseconds bound{60000};
};

// The answer's body; errors say at which step it failed and why, and
// "the distributor did not answer within N seconds" once the bound passed.
Result<std::string> askDistributor(const DistributorRoute& route, const AskOptions& options,
                                   const DistributorRequest& request);

}  // namespace velmora::distributor
