// POSIX implementation: wiping secrets, random bytes.
#ifdef _WIN32
#error "POSIX implementation: Windows builds src/platform/windows/."
#endif

#include "platform/secrets.h"

#include <algorithm>
#include <cerrno>
#include <string.h>
#include <unistd.h>

#include "platform/posix/errno_text.h"

namespace velmora::platform {

void wipe(std::span<std::byte> memory) { ::explicit_bzero(memory.data(), memory.size()); }

void wipe(std::string& text) {
  ::explicit_bzero(text.data(), text.size());
  text.clear();
}

Result<void> fillRandom(std::span<std::uint8_t> bytes) {
  // getentropy gives at most 256 bytes a call.
  for (std::size_t at = 0; at < bytes.size(); at += 256) {
    const std::size_t piece = std::min<std::size_t>(256, bytes.size() - at);
    if (::getentropy(bytes.data() + at, piece) != 0) {
      return std::unexpected(syscallError("random bytes", "", errno));
    }
  }
  return {};
}

}  // namespace velmora::platform
