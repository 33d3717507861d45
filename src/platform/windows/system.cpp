// Windows implementation: facts about the system, and the local time.

#ifndef _WIN32
#error "Windows implementation: POSIX systems build src/platform/posix/."
#endif

#include "platform/system.h"
#include "platform/windows/win32.h"

namespace velmora::platform {

const SystemKind kSystemKind = SystemKind::windows;
const PathStyle kPathStyle = PathStyle::windows;
const std::string_view kExecutableSuffix = ".exe";

LocalTime localTimeNow() {
  SYSTEMTIME now;
  GetLocalTime(&now);
  return LocalTime{now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond};
}

}  // namespace velmora::platform
