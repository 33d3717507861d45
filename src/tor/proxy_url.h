#pragma once

// The upstream proxy of `start`, as a URL: scheme://[user:password@]host:port[/].

#include <array>
#include <string>
#include <string_view>

#include "base/error.h"

namespace velmora {

enum class ProxyKind { socks4, socks5, http };

// A kind of proxy: the schemes that name it, the Tor option that sets it, and
// its name in the log and in errors.
struct ProxyKindFacts {
  ProxyKind kind;
  std::array<std::string_view, 2> schemes;  // "" for none
  std::string_view torOption;
  std::string_view name;
  bool takesCredentials;
};

// Tor's three kinds. Tor calls the third HTTPS because it mostly carries TLS,
// but Tor speaks plain HTTP to it (CONNECT, and any credentials as Basic
// authentication): "http://" is its name, "https://" is taken as the same.
inline constexpr ProxyKindFacts kProxyKinds[] = {
    {ProxyKind::socks4, {"socks4://", ""}, "Socks4Proxy", "socks4", false},
    {ProxyKind::socks5, {"socks5://", ""}, "Socks5Proxy", "socks5", true},
    {ProxyKind::http, {"http://", "https://"}, "HTTPSProxy", "http", true},
};

const ProxyKindFacts& factsOf(ProxyKind kind);

struct Proxy {
  ProxyKind kind = ProxyKind::socks5;
  std::string address;   // "IPv4:port" or "[IPv6]:port"
  std::string username;  // percent-escapes decoded; both empty when none are given
  std::string password;
  bool operator==(const Proxy&) const = default;
  bool hasCredentials() const { return !username.empty(); }
};

// The proxy, or the first problem as the text the extension is sent after
// "proxy: ", such as "the port must be a number from 1 to 65535". No text
// quotes the URL, which may hold credentials.
Result<Proxy> checkProxyUrl(std::string_view text);

}  // namespace velmora
