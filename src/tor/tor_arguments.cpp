#include "tor/tor_arguments.h"

#include <algorithm>
#include <string_view>

#include "base/path.h"
#include "base/text.h"
#include "platform/system.h"

namespace velmora {
namespace {

using platform::kPathStyle;

// "obfs4,snowflake exec ../pluggable_transports/lyrebird": one line per
// program, naming the transports of the bridges it serves. The path is
// relative to Tor's working directory, <bundle>/tor: Tor splits this option
// at spaces, and a bundle's absolute path may hold some.
std::vector<std::string> transportPlugins(const std::vector<Bridge>& bridges) {
  std::vector<std::string> lines;
  std::vector<std::string_view> programs;
  for (const TransportProgram& entry : kTransportPrograms) {
    if (std::find(programs.begin(), programs.end(), entry.program) != programs.end()) continue;
    std::string transports;
    for (const TransportProgram& other : kTransportPrograms) {
      if (other.program != entry.program) continue;
      const bool used = std::any_of(bridges.begin(), bridges.end(), [&](const Bridge& b) {
        return b.transport == other.transport;
      });
      if (used) transports += (transports.empty() ? "" : ",") + std::string(other.transport);
    }
    programs.push_back(entry.program);
    if (transports.empty()) continue;
    lines.push_back(
        transports + " exec " +
        join(kPathStyle, {"..", "pluggable_transports",
                          std::string(entry.program) + std::string(platform::kExecutableSuffix)}));
  }
  return lines;
}

// A torrc value in double quotes, every byte but letters and digits as \xHH,
// which Tor's torrc reader decodes back whatever it is, before any option
// reads the value.
std::string quotedTorrcValue(std::string_view value) {
  std::string quoted = "\"";
  for (char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
      quoted += c;
    } else {
      quoted += std::string("\\x") + kHexDigits[byte >> 4] + kHexDigits[byte & 0xFu];
    }
  }
  return quoted + "\"";
}

std::string torrcLine(std::string_view option, std::string_view value) {
  return std::string(option) + " " + quotedTorrcValue(value) + "\n";
}

std::vector<std::string> publicNetworkArguments(const NetworkSettings& network) {
  std::vector<std::string> args;
  if (network.proxy) {
    args.insert(args.end(), {"--" + std::string(factsOf(network.proxy->kind).torOption),
                             network.proxy->address});
  }
  if (!network.reachablePorts.empty()) {
    // Spelled out to the end: what is not accepted is refused.
    std::string policy;
    for (std::int64_t port : network.reachablePorts)
      policy += "accept *:" + std::to_string(port) + ",";
    args.insert(args.end(), {"--ReachableAddresses", policy + "reject *:*"});
  }
  return args;
}

std::string secretTorrc(const NetworkSettings& network) {
  std::string torrc;
  if (!network.bridges.empty()) {
    torrc += torrcLine("UseBridges", "1");
    for (const std::string& plugin : transportPlugins(network.bridges)) {
      torrc += torrcLine("ClientTransportPlugin", plugin);
    }
    for (const Bridge& bridge : network.bridges) torrc += torrcLine("Bridge", bridge.line);
  }
  if (network.proxy && network.proxy->hasCredentials()) {
    const Proxy& proxy = *network.proxy;
    if (proxy.kind == ProxyKind::http) {
      torrc += torrcLine("HTTPSProxyAuthenticator", proxy.username + ":" + proxy.password);
    } else {
      torrc += torrcLine("Socks5ProxyUsername", proxy.username) +
               torrcLine("Socks5ProxyPassword", proxy.password);
    }
  }
  return torrc;
}

}  // namespace

TorCommand torCommand(const TorLaunchSettings& s) {
  const std::string& noTorrc = s.files.noTorrc;
  const std::string bundleData = join(kPathStyle, {s.bundleDir, "data"});
  TorCommand command{.arguments = {}, .input = secretTorrc(s.network)};
  command.arguments = {
      "-f",
      command.input.empty() ? noTorrc : "-",
      "--defaults-torrc",
      noTorrc,
      "--ignore-missing-torrc",
      "--SocksPort",
      "127.0.0.1:" + std::to_string(s.socksPort),
      "--ControlPort",
      "127.0.0.1:" + std::to_string(s.controlPort),
      "--CookieAuthentication",
      "1",
      "--CookieAuthFile",
      s.files.cookie,
      "--DataDirectory",
      s.files.dataDir,
      "--GeoIPFile",
      join(kPathStyle, {bundleData, "geoip"}),
      "--GeoIPv6File",
      join(kPathStyle, {bundleData, "geoip6"}),
      "--ClientOnly",
      "1",
      "--AvoidDiskWrites",
      "1",
      "--__OwningControllerProcess",
      std::to_string(s.ownerPid),
      "--Log",
      "notice stdout",
  };
  for (std::string& arg : publicNetworkArguments(s.network)) {
    command.arguments.push_back(std::move(arg));
  }
  return command;
}

}  // namespace velmora
