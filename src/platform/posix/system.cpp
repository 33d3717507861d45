// POSIX implementation: facts about the system, and the local time.
#ifdef _WIN32
#error "POSIX implementation: Windows builds src/platform/windows/."
#endif

#include "platform/system.h"

#include <ctime>

namespace velmora::platform {

#ifdef __APPLE__
const SystemKind kSystemKind = SystemKind::macos;
#else
const SystemKind kSystemKind = SystemKind::gnuLinux;
#endif
const PathStyle kPathStyle = PathStyle::posix;
const std::string_view kExecutableSuffix = "";

LocalTime localTimeNow() {
  std::time_t now = std::time(nullptr);
  std::tm t{};
  localtime_r(&now, &t);
  return {t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec};
}

}  // namespace velmora::platform
