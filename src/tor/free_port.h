#pragma once

// Free loopback ports for Tor's listeners.

#include <cstdint>
#include <optional>

#include "base/error.h"
#include "platform/network.h"

namespace velmora {

// A port on 127.0.0.1 that no other listener can take while `holder` is open.
struct FreePort {
  std::int64_t number = 0;
  std::optional<platform::LoopbackListener> holder;  // reset() lets the port go
};
Result<FreePort> freePort();

}  // namespace velmora
