#pragma once

// POSIX implementation only: the signals with which the system (logoff,
// shutdown, a terminal) or a user asks the helper to end.
#ifdef _WIN32
#error "POSIX implementation: Windows builds src/platform/windows/."
#endif

#include <csignal>

namespace velmora::platform::posix {

struct EndSignal {
  int number;
  const char* name;
};

inline constexpr EndSignal kEndSignals[] = {
    {SIGTERM, "SIGTERM"}, {SIGINT, "SIGINT"}, {SIGHUP, "SIGHUP"}};

}  // namespace velmora::platform::posix
