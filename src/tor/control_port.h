#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/error.h"

namespace velmora {

// Authenticates on Tor's control port with the cookie file's bytes, then asks
// for new circuits. Connecting may take 5 seconds, the exchange 10 in all.
// The cookie goes onto the connection and nowhere else.
Result<void> requestNewCircuits(std::int64_t controlPort, const std::string& cookiePath);

// Authenticates the same way, then asks Tor to shut down cleanly (a client
// exits at once, saving its state). Connecting and the exchange together
// take at most `limit`.
Result<void> requestShutdown(std::int64_t controlPort, const std::string& cookiePath,
                             std::chrono::milliseconds limit);

// The longest reply line taken from Tor; its own are a few dozen bytes.
inline constexpr std::size_t kMaxControlReplyLine = 4096;

// The text without the Unicode white space at either end.
std::string trimUnicodeSpace(std::string_view text);

}  // namespace velmora
