#pragma once

// Memory that held a secret, and the randomness that keys what stands in for one.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "base/error.h"

namespace velmora::platform {

// Overwrites the memory with zeros by a call the compiler cannot leave out
// as a store to memory that is never read again.
void wipe(std::span<std::byte> memory);

// The text's characters wiped, then the text emptied.
void wipe(std::string& text);

// Bytes from the system's cryptographic random source.
// "random bytes: <reason>".
Result<void> fillRandom(std::span<std::uint8_t> bytes);

}  // namespace velmora::platform
