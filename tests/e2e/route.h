#pragma once

// One route to the private network, driven through the helper as the
// extension drives it: start with a bridge or a proxy, reach ready, fetch a
// page through Tor's SOCKS port, and watch every TCP connection that leaves
// Tor and the transport program it starts.

#include <cstdint>
#include <functional>
#include <set>
#include <string>

#include "fixture.h"
#include "tcp_connections.h"

namespace velmora::testing {

enum class RouteEnd {
  stop,        // a `stop` request, then the end of input
  killHelper,  // the helper killed outright: Tor and its transport must follow
};

struct Route {
  std::set<TcpConnection> leaving;  // what left Tor's processes up to the fetch
  double seconds = 0;               // start to ready; 0 when not ready
};

// Called with Tor's pid after the fetch, while Tor and its transport still run.
using WhileRunning = std::function<void(std::int64_t torPid)>;

// `name` names the fixture and the page; `environment` is added to the
// helper's (Tor and the transport inherit it). Failures are reported as test
// failures; the route is returned for what the caller checks.
Route startFetchAndWatch(const std::string& network, const std::string& request,
                         const std::string& name, RouteEnd end, const Environment& environment = {},
                         const WhileRunning& whileRunning = {});

// "127.0.0.1:PORT" from "obfs4 127.0.0.1:PORT FINGERPRINT ..." or
// "scheme://user:password@127.0.0.1:PORT".
std::string endpointOf(const std::string& setting);

}  // namespace velmora::testing
