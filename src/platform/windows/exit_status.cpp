// Windows implementation: formatting exit codes.

#ifndef _WIN32
#error "Windows implementation: POSIX systems build src/platform/posix/."
#endif

#include "platform/windows/exit_status.h"

#include <string>

#include "base/text.h"

namespace velmora::platform::windows {

namespace {

std::string hex(DWORD value) {
  std::string digits;
  // Testing after the body gives even 0 one digit instead of an empty string.
  do {
    // Remainders come out lowest digit first, so each goes in front: 26 yields "a", then "1a".
    digits.insert(digits.begin(), kHexDigits[value % 16]);
    value /= 16;
  } while (value != 0);
  return digits;
}

}  // namespace

Result<void> exitStatusResult(DWORD code) {
  if (code == 0) {
    return {};
  }
  if (code < 65536) {
    return fail("exit status " + std::to_string(code));
  }
  // The smallest code to get here, 65536, reads 0x10000.
  return fail("exit status 0x" + hex(code));
}

}  // namespace velmora::platform::windows
