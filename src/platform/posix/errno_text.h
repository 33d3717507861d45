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

// "<op> <subject>: <reason>", or "<op>: <reason>" without a subject.
inline Error syscallError(const std::string& op, const std::string& subject, int code) {
  return Error(op + (subject.empty() ? "" : " " + subject) + ": " + errnoText(code));
}

// "<context>: <call>: <reason>", for a call that serves a larger operation.
inline Error callError(const std::string& context, const std::string& call, int code) {
  return Error(context + ": " + call + ": " + errnoText(code));
}

}  // namespace velmora::platform
