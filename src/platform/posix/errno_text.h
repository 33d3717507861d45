#pragma once

// POSIX implementation only: the system's reason for an errno value.
#ifdef _WIN32
#error "POSIX implementation: Windows builds src/platform/windows/."
#endif

#include <string>

#include "base/error.h"

namespace velmora::platform {

// Each Unix supplies this (linux/errno_text.cpp): strerror_r differs between them.
std::string errnoText(int code);

// "<op> <subject>: <reason>"
inline Error syscallError(const std::string& op, const std::string& subject, int code) {
  return Error(op + " " + subject + ": " + errnoText(code));
}

}  // namespace velmora::platform
