#pragma once

// The bridges of `start`: bridge lines as distributors hand them out, and the
// transports the bundle carries for them.

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "tor/proxy_url.h"

namespace velmora {

struct Bridge {
  std::string transport;  // "" for a bridge reached directly
  std::string address;    // "IPv4:port" or "[IPv6]:port"
  std::string line;       // as Tor takes it: its items, one space apart, without "Bridge"
  bool operator==(const Bridge&) const = default;
};

// A set of proxy kinds.
class ProxyKinds {
 public:
  constexpr ProxyKinds(std::initializer_list<ProxyKind> kinds) {
    for (ProxyKind kind : kinds) bits_ |= bit(kind);
  }
  constexpr bool has(ProxyKind kind) const { return (bits_ & bit(kind)) != 0; }

 private:
  static constexpr unsigned bit(ProxyKind kind) { return 1u << static_cast<unsigned>(kind); }
  unsigned bits_ = 0;
};

// The transports the bundle carries, the program in
// <bundle>/pluggable_transports/ (with the system's executable suffix) that
// serves each, and the proxies through which that program can reach its
// bridges (Tor hands it the proxy). Tor is told these programs, never one the
// extension names. A newer program that can do more is one change here.
struct TransportProgram {
  std::string_view transport;
  std::string_view program;
  ProxyKinds proxies;
};
inline constexpr TransportProgram kTransportPrograms[] = {
    {"obfs4", "lyrebird", {ProxyKind::socks4, ProxyKind::socks5, ProxyKind::http}},
    // They connect to the host name of their URL or front, which lyrebird's
    // SOCKS4 client cannot carry (it takes IPv4 addresses only).
    {"meek_lite", "lyrebird", {ProxyKind::socks5, ProxyKind::http}},
    {"webtunnel", "lyrebird", {ProxyKind::socks5, ProxyKind::http}},
    // Snowflake needs a SOCKS5 proxy that relays UDP, which few do and nothing
    // can tell before Tor runs; and a proxy lyrebird refuses for snowflake it
    // refuses for every transport it serves.
    {"snowflake", "lyrebird", {}},
};

// The bundle's entry for a transport; nullptr for one it does not carry.
const TransportProgram* findTransport(std::string_view transport);

// The bridges, or the first problem as the text the extension is sent, such
// as "bridge 2: the fingerprint must be 40 hex digits". No text quotes a line.
Result<std::vector<Bridge>> checkBridges(const std::vector<std::string>& lines);

}  // namespace velmora
