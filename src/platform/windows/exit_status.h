#pragma once

// Windows implementation: a child's exit code as the interface reports it.

#ifndef _WIN32
#error "Windows implementation: POSIX systems build src/platform/posix/."
#endif

#include "base/error.h"
#include "platform/windows/win32.h"

namespace velmora::platform::windows {

// Success for 0; otherwise "exit status N", from 65536 on "exit status 0x<hex>"
// (lower case, no leading zeros), since large codes are NTSTATUS values such
// as 0xc0000005 that nobody recognises in decimal.
Result<void> exitStatusResult(DWORD code);

}  // namespace velmora::platform::windows
