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

// Tor's 27 arguments: no torrc, the two loopback ports, cookie authentication,
// the data directory and GeoIP files, client only, notices on stdout. Then
// the network settings, each as its own arguments: bridges with the programs
// of their transports, the proxy's kind and address, the reachable ports.
// When the proxy has credentials, Tor reads its torrc from its standard
// input ("-f -"), which then must carry torStandardInput(): a command line is
// readable by every user of the machine.
std::vector<std::string> torArguments(const TorLaunchSettings& settings);

// The torrc Tor reads on its standard input: the proxy's credentials as
// quoted torrc values. "" when there are none: Tor's input is then the null
// device. At most about 2.1 KB, so it fits any pipe's buffer.
std::string torStandardInput(const NetworkSettings& network);

}  // namespace velmora
