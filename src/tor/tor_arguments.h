#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tor/state_slot.h"

namespace velmora {

struct TorLaunchSettings {
  SlotFiles files;        // absolute
  std::string bundleDir;  // absolute
  std::int64_t socksPort;
  std::int64_t controlPort;
  std::int64_t ownerPid;  // Tor exits by itself once this process is gone
};

// Tor's 27 arguments: no torrc, the two loopback ports, cookie authentication,
// the data directory and GeoIP files, client only, notices on stdout.
std::vector<std::string> torArguments(const TorLaunchSettings& settings);

}  // namespace velmora
