#include "tor/network_settings.h"

#include <algorithm>
#include <cstddef>
#include <string_view>

#include "base/text.h"
#include "tor/addresses.h"

namespace velmora {
namespace {

// More ports than any firewall that lets only some out is worth describing.
constexpr std::size_t kMaxPorts = 64;

Result<std::vector<std::int64_t>> checkPorts(const std::vector<std::string>& literals) {
  if (literals.size() > kMaxPorts) {
    return fail("reachablePorts: at most " + std::to_string(kMaxPorts) + " ports are allowed");
  }
  std::vector<std::int64_t> ports;
  for (std::size_t i = 0; i < literals.size(); ++i) {
    const std::string where = "reachablePorts " + std::to_string(i + 1) + ": ";
    const auto port = decimalNumber(literals[i], 1, 65535);
    if (!port) return fail(where + "a port must be a whole number from 1 to 65535");
    if (std::find(ports.begin(), ports.end(), *port) != ports.end()) {
      return fail(where + "port " + std::to_string(*port) + " is listed twice");
    }
    ports.push_back(*port);
  }
  return ports;
}

// Tor hands a transport program the proxy as a URL with the credentials
// unescaped (TOR_PT_PROXY), and the programs parse it as a URL: only
// characters that a URL's user information may hold as they are get through.
bool passesUnescapedInAUrl(std::string_view credential) {
  return std::all_of(credential.begin(), credential.end(), [](char c) {
    return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           std::string_view("-._~!$&'()*+,;=").find(c) != std::string_view::npos;
  });
}

// What the proxy cannot do for these bridges: their transports' programs
// reach them through it, and SOCKS4 carries IPv4 addresses only.
Result<void> checkProxyForBridges(const Proxy& proxy, const std::vector<Bridge>& bridges) {
  const bool anyTransport = std::any_of(bridges.begin(), bridges.end(),
                                        [](const Bridge& b) { return !b.transport.empty(); });
  if (anyTransport && proxy.hasCredentials() &&
      !(passesUnescapedInAUrl(proxy.username) && passesUnescapedInAUrl(proxy.password))) {
    return fail(
        "proxy: with bridges of a transport, the user name and the password may hold only "
        "letters, digits and -._~!$&'()*+,;=");
  }
  for (const Bridge& bridge : bridges) {
    const TransportProgram* program = findTransport(bridge.transport);
    if (program != nullptr && !program->proxies.has(proxy.kind)) {
      return fail("proxy: the " + bridge.transport + " transport cannot work through " +
                  std::string(factsOf(proxy.kind).name) + " proxies");
    }
  }
  if (proxy.kind == ProxyKind::socks4) {
    for (std::size_t i = 0; i < bridges.size(); ++i) {
      if (bridges[i].address.starts_with('[')) {
        return fail("bridge " + std::to_string(i + 1) +
                    ": a socks4 proxy reaches IPv4 addresses only");
      }
    }
  }
  return {};
}

}  // namespace

Result<std::string> transportProxyUrl(const Proxy& proxy, std::string_view transport) {
  if (auto usable = checkProxyForBridges(proxy, {Bridge{.transport = std::string(transport), .address = {}, .line = {}}}); !usable) {
    return std::unexpected(usable.error());
  }
  std::string url(factsOf(proxy.kind).schemes[0]);
  if (proxy.hasCredentials()) url += proxy.username + ":" + proxy.password + "@";
  return url + proxy.address;
}

Result<NetworkSettings> checkNetworkSettings(const NetworkRequest& request) {
  NetworkSettings settings;
  if (request.bridges) {
    if (!*request.bridges) return std::unexpected(request.bridges->error());
    auto bridges = checkBridges(**request.bridges);
    if (!bridges) return std::unexpected(bridges.error());
    settings.bridges = std::move(*bridges);
  }
  if (request.proxy) {
    if (!*request.proxy) return std::unexpected(request.proxy->error());
    if (!(*request.proxy)->empty()) {
      auto proxy = checkProxyUrl(**request.proxy);
      if (!proxy) return fail("proxy: " + proxy.error().message());
      settings.proxy = std::move(*proxy);
    }
  }
  if (settings.proxy) {
    if (auto usable = checkProxyForBridges(*settings.proxy, settings.bridges); !usable) {
      return std::unexpected(usable.error());
    }
  }
  if (request.reachablePorts) {
    if (!*request.reachablePorts) return std::unexpected(request.reachablePorts->error());
    auto ports = checkPorts(**request.reachablePorts);
    if (!ports) return std::unexpected(ports.error());
    settings.reachablePorts = std::move(*ports);
  }
  return settings;
}

std::string describeNetworkSettings(const NetworkSettings& settings) {
  std::vector<std::string> parts;
  if (!settings.bridges.empty()) {
    std::vector<std::string_view> kinds;
    for (const Bridge& bridge : settings.bridges) {
      const std::string_view kind = bridge.transport.empty() ? std::string_view("direct")
                                                             : std::string_view(bridge.transport);
      if (std::find(kinds.begin(), kinds.end(), kind) == kinds.end()) kinds.push_back(kind);
    }
    std::string text = std::to_string(settings.bridges.size()) +
                       (settings.bridges.size() == 1 ? " bridge (" : " bridges (");
    for (std::size_t i = 0; i < kinds.size(); ++i) text += (i ? ", " : "") + std::string(kinds[i]);
    parts.push_back(text + ")");
  }
  if (settings.proxy) {
    parts.push_back("proxy " + std::string(factsOf(settings.proxy->kind).name) +
                    (settings.proxy->hasCredentials() ? " with credentials" : ""));
  }
  if (!settings.reachablePorts.empty()) {
    std::string text = "reachable ports";
    for (std::size_t i = 0; i < settings.reachablePorts.size(); ++i) {
      text += (i ? "," : " ") + std::to_string(settings.reachablePorts[i]);
    }
    parts.push_back(text);
  }
  std::string text;
  for (const std::string& part : parts) text += (text.empty() ? "" : ", ") + part;
  return text;
}

}  // namespace velmora
