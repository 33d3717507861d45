#pragma once

// An HTTP/1.0 GET through a SOCKS5 proxy on loopback, as a browser sends it
// through Tor: the host name goes to the proxy, which resolves and connects.

#include <cstdint>
#include <string>

#include "base/error.h"

namespace velmora::testing {

// The body of http://<host>:<port><path>, fetched through the SOCKS5 proxy at
// 127.0.0.1:socksPort, within 60 seconds. Fails unless the answer is 200.
Result<std::string> fetchThroughSocks(std::int64_t socksPort, const std::string& host,
                                      std::int64_t port, const std::string& path);

}  // namespace velmora::testing
