#pragma once

// Windows implementation: the system's reason for an error code, as UTF-8.

#ifndef _WIN32
#error "Windows implementation: POSIX systems build src/platform/posix/."
#endif

#include <expected>
#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/windows/win32.h"

namespace velmora::platform::windows {

// FormatMessageW's text for a Win32 or Winsock error code, without the trailing
// line break; "system error N" for a code the system has no text for.
std::string systemErrorText(DWORD code);

// "<context>: <reason>".
std::unexpected<Error> systemError(std::string_view context, DWORD code);

}  // namespace velmora::platform::windows
