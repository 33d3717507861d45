#pragma once

// The settings of `start` for networks that block Tor: bridges with pluggable
// transports, an upstream proxy, and the ports a firewall lets out. They are
// checked whole, more strictly than Tor checks them and against every limit
// Tor applies to them, before anything starts.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "channel/request.h"
#include "tor/bridge_line.h"
#include "tor/proxy_url.h"

namespace velmora {

struct NetworkSettings {
  std::vector<Bridge> bridges;
  std::optional<Proxy> proxy;
  std::vector<std::int64_t> reachablePorts;
  bool operator==(const NetworkSettings&) const = default;
  bool empty() const { return bridges.empty() && !proxy && reachablePorts.empty(); }
};

// The settings, or the first problem as the text the extension is sent, such
// as "bridge 2: the fingerprint must be 40 hex digits". An empty array or an
// empty proxy string counts as not given. No text quotes what was sent, so
// the text can be logged.
Result<NetworkSettings> checkNetworkSettings(const NetworkRequest& request);

// The proxy as a transport program is told it (TOR_PT_PROXY), for a program
// serving `transport`; an error, in the words of the settings' errors, when
// that transport cannot go through it.
Result<std::string> transportProxyUrl(const Proxy& proxy, std::string_view transport);

// What the log may say about the settings: counts and kinds, never a bridge
// line or a credential. "" for empty settings.
std::string describeNetworkSettings(const NetworkSettings& settings);

}  // namespace velmora
