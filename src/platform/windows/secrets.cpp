// Windows implementation: wiping secrets, random bytes.

#ifndef _WIN32
#error "Windows implementation: POSIX systems build src/platform/windows/."
#endif

#include <cstdio>

#include "platform/secrets.h"
#include "platform/windows/win32.h"

// After win32.h: the system's random number generator.
#include <bcrypt.h>

namespace velmora::platform {

void wipe(std::span<std::byte> memory) { SecureZeroMemory(memory.data(), memory.size()); }

void wipe(std::string& text) {
  SecureZeroMemory(text.data(), text.size());
  text.clear();
}

Result<void> fillRandom(std::span<std::uint8_t> bytes) {
  const NTSTATUS status = BCryptGenRandom(nullptr, bytes.data(), static_cast<ULONG>(bytes.size()),
                                          BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  if (status < 0) {
    // An NTSTATUS, which FormatMessage does not know without ntdll's table.
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(status));
    return fail(std::string("random bytes: BCryptGenRandom failed with status ") + code);
  }
  return {};
}

}  // namespace velmora::platform
