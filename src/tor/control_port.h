#pragma once

#include <cstdint>
#include <string>

#include "base/error.h"

namespace velmora {

// Authenticates on Tor's control port with the cookie file's bytes, then asks
// for new circuits. Connecting may take 5 seconds, the exchange 10 in all.
// The cookie goes onto the connection and nowhere else.
Result<void> requestNewCircuits(std::int64_t controlPort, const std::string& cookiePath);

// The text without the Unicode white space at either end.
std::string trimUnicodeSpace(std::string_view text);

}  // namespace velmora
