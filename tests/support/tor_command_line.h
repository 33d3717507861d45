#pragma once

// Tor's 27 arguments as the helper must write them, written once for every
// test that checks a command line, and the torrc on Tor's input read back.
// Directories come clean, in native form.

#include <algorithm>
#include <cctype>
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

// The torrc Tor reads on its input as Tor decodes it, one "Option value" a
// line, or "not quoted: <line>" for a line that is not `Option "value"` with
// every byte of the value but letters and digits written as \xHH.
inline std::string decodedTorrc(const std::string& torrc) {
  std::string decoded;
  std::size_t start = 0;
  while (start < torrc.size()) {
    const std::size_t end = torrc.find('\n', start);
    const std::string line = torrc.substr(start, end - start);
    start = end == std::string::npos ? torrc.size() : end + 1;
    const std::size_t space = line.find(' ');
    if (space == std::string::npos || line.size() < space + 3 || line[space + 1] != '"' ||
        !line.ends_with('"')) {
      return "not quoted: " + line;
    }
    std::string value;
    for (std::size_t i = space + 2; i + 1 < line.size(); ++i) {
      if (std::isalnum(static_cast<unsigned char>(line[i]))) {
        value += line[i];
      } else if (line.compare(i, 2, "\\x") == 0 && i + 4 < line.size() &&
                 std::isxdigit(static_cast<unsigned char>(line[i + 2])) &&
                 std::isxdigit(static_cast<unsigned char>(line[i + 3]))) {
        value += static_cast<char>(std::stoi(line.substr(i + 2, 2), nullptr, 16));
        i += 3;
      } else {
        return "not quoted: " + line;
      }
    }
    decoded += line.substr(0, space) + " " + value + "\n";
  }
  return decoded;
}

}  // namespace velmora::testing
