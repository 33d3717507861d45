#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "base/error.h"

namespace velmora {

// How long asking for new circuits may take: connecting, then the whole
// exchange after it.
struct NewCircuitsLimits {
  std::chrono::milliseconds connect = std::chrono::seconds(5);
  std::chrono::milliseconds exchange = std::chrono::seconds(10);
};

// Authenticates on Tor's control port with the cookie file's bytes, then asks
// for new circuits, within `limits`. The cookie goes onto the connection and
// nowhere else.
Result<void> requestNewCircuits(std::int64_t controlPort, const std::string& cookiePath,
                                NewCircuitsLimits limits = {});

// Authenticates the same way, then asks Tor to shut down cleanly (a client
// exits at once, saving its state). Connecting and the exchange together
// take at most `limit`.
Result<void> requestShutdown(std::int64_t controlPort, const std::string& cookiePath,
                             std::chrono::milliseconds limit);

// The text without the Unicode white space at either end.
std::string trimUnicodeSpace(std::string_view text);

}  // namespace velmora
