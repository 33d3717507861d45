#pragma once

// The settings of `start` for networks that block Tor: bridges with pluggable
// transports, an upstream proxy, and the ports a firewall lets out. They are
// checked whole, more strictly than Tor checks them, before anything starts.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "channel/request.h"

namespace velmora {

enum class ProxyKind { socks4, socks5, https };

struct Proxy {
  ProxyKind kind = ProxyKind::socks5;
  std::string address;   // "IPv4:port" or "[IPv6]:port"
  std::string username;  // percent-escapes decoded; both empty when none are given
  std::string password;
  bool operator==(const Proxy&) const = default;
  bool hasCredentials() const { return !username.empty(); }
};

struct Bridge {
  std::string transport;  // "" for a bridge reached directly
  std::string line;       // as Tor takes it: its items, one space apart, without "Bridge"
  bool operator==(const Bridge&) const = default;
};

struct NetworkSettings {
  std::vector<Bridge> bridges;
  std::optional<Proxy> proxy;
  std::vector<std::int64_t> reachablePorts;
  bool operator==(const NetworkSettings&) const = default;
  bool empty() const { return bridges.empty() && !proxy && reachablePorts.empty(); }
};

// The transports the bundle carries, and the program in
// <bundle>/pluggable_transports/ (with the system's executable suffix) that
// serves each. Tor is told these programs, never one the extension names.
struct TransportProgram {
  std::string_view transport;
  std::string_view program;
};
inline constexpr TransportProgram kTransportPrograms[] = {
    {"obfs4", "lyrebird"},
    {"meek_lite", "lyrebird"},
    {"webtunnel", "lyrebird"},
    {"snowflake", "lyrebird"},
};

// The settings, or the first problem as the text the extension is sent, such
// as "bridge 2: the fingerprint must be 40 hex digits". An empty array or an
// empty proxy string counts as not given. No text quotes what was sent, so
// the text can be logged.
Result<NetworkSettings> checkNetworkSettings(const NetworkRequest& request);

// What the log may say about the settings: counts and kinds, never a bridge
// line or a credential. "" for empty settings.
std::string describeNetworkSettings(const NetworkSettings& settings);

}  // namespace velmora
