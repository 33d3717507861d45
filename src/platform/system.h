#pragma once

// Facts about the system the program runs on, and its time of day.

#include <string_view>

#include "base/local_time.h"
#include "base/path_style.h"

namespace velmora::platform {

// Not `linux`: GNU modes of the compiler define that name as a macro.
enum class SystemKind { gnuLinux, macos, windows };

extern const SystemKind kSystemKind;
extern const PathStyle kPathStyle;
extern const std::string_view kExecutableSuffix;  // ".exe" or ""

LocalTime localTimeNow();

}  // namespace velmora::platform
