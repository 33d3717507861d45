#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tor/network_settings.h"
#include "tor/state_slot.h"

namespace velmora {

struct TorLaunchSettings {
  SlotFiles files;        // absolute
  std::string bundleDir;  // absolute
  std::int64_t socksPort;
  std::int64_t controlPort;
  std::int64_t ownerPid;  // Tor exits by itself once this process is gone
  NetworkSettings network = {};
};

// What Tor is given: its arguments, which every user of the machine can read,
// and the torrc it reads on its standard input, which no one else can.
struct TorCommand {
  std::vector<std::string> arguments;
  std::string input;  // "" when Tor reads no torrc there: its input is then the null device
};

// The arguments begin with Tor's 27: no torrc, the two loopback ports, cookie
// authentication, the data directory and GeoIP files, client only, notices on
// stdout. Then the settings that are no secret: the proxy's kind and address,
// the reachable ports. The bridges (with the programs of their transports)
// and the proxy's credentials are the input, as quoted torrc values, and Tor
// is then told to read its torrc there ("-f -").
TorCommand torCommand(const TorLaunchSettings& settings);

}  // namespace velmora
