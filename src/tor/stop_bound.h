#pragma once

// How long a Tor asked to shut down may take before it is terminated.

#include <chrono>
#include <string_view>

namespace velmora {

// kStopBound, or the shorter bound that `setting` gives in whole milliseconds
// (1 up to kStopBound): tests prove the termination after the bound without
// waiting it out. Anything else keeps kStopBound: no setting may let Tor's
// shutdown outlast the 2 s a browser allows a host that it disconnected.
std::chrono::milliseconds stopBoundFrom(std::string_view setting);

// stopBoundFrom(VELMORA_TOR_STOP_BOUND_MS).
std::chrono::milliseconds stopBound();

}  // namespace velmora
