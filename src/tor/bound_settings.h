#pragma once

// Bounds that tests may shorten through the environment, never lengthen.

#include <chrono>
#include <string_view>

namespace velmora {

// `limit`, or the shorter bound that `setting` gives in whole milliseconds (1
// up to `limit`); anything else keeps `limit`.
std::chrono::milliseconds shorterBoundFrom(std::string_view setting, std::chrono::milliseconds limit);

// How long a Tor asked to shut down may take before it is terminated:
// shorterBoundFrom(VELMORA_TOR_STOP_BOUND_MS, kStopBound). Tests prove the
// termination after the bound without waiting it out; no setting may let
// Tor's shutdown outlast the 2 s a browser allows a host that it disconnected.
std::chrono::milliseconds stopBound();

// How long a question to the bridge distributor may take:
// shorterBoundFrom(VELMORA_DISTRIBUTOR_BOUND_MS, kDistributorBound), so tests
// of a distributor that never answers need not wait a minute.
std::chrono::milliseconds distributorBound();

}  // namespace velmora
