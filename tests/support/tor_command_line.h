#pragma once

// Tor's 27 arguments as the helper must write them, written once for every
// test that checks a command line. Directories come clean, in native form.

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::testing {

struct TorCommandLine {
  std::string stateDir;
  std::string bundleDir;
  char separator;
  std::int64_t socksPort;
  std::int64_t controlPort;
  std::int64_t ownerPid;
  int slot = 1;  // slot n > 1 names its data folder and cookie with "-n"
};

inline std::vector<std::string> expectedTorArguments(const TorCommandLine& c) {
  const auto in = [&](const std::string& dir, std::initializer_list<const char*> names) {
    std::string path = dir;
    for (const char* name : names) path += c.separator + std::string(name);
    return path;
  };
  const std::string noTorrc = in(c.stateDir, {"no-torrc"});
  const std::string suffix = c.slot == 1 ? "" : "-" + std::to_string(c.slot);
  return {"-f",
          noTorrc,
          "--defaults-torrc",
          noTorrc,
          "--ignore-missing-torrc",
          "--SocksPort",
          "127.0.0.1:" + std::to_string(c.socksPort),
          "--ControlPort",
          "127.0.0.1:" + std::to_string(c.controlPort),
          "--CookieAuthentication",
          "1",
          "--CookieAuthFile",
          in(c.stateDir, {"control_auth_cookie"}) + suffix,
          "--DataDirectory",
          in(c.stateDir, {"data"}) + suffix,
          "--GeoIPFile",
          in(c.bundleDir, {"data", "geoip"}),
          "--GeoIPv6File",
          in(c.bundleDir, {"data", "geoip6"}),
          "--ClientOnly",
          "1",
          "--AvoidDiskWrites",
          "1",
          "--__OwningControllerProcess",
          std::to_string(c.ownerPid),
          "--Log",
          "notice stdout"};
}

// The argument after `flag` (its first use) in Tor's arguments, "" when the
// flag is missing or last.
inline std::string torFlagValue(const std::vector<std::string>& args, std::string_view flag) {
  const auto at = std::find(args.begin(), args.end(), flag);
  return at == args.end() || std::next(at) == args.end() ? std::string() : *std::next(at);
}

}  // namespace velmora::testing
