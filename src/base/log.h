#pragma once

// The process-wide log, safe from every thread. Each entry is one line,
// "YYYY/MM/DD HH:MM:SS message", written whole with a single write and never
// held in a buffer, so nothing logged is lost if the process dies.
// Entries go to standard error until start-up chooses the log file or nothing.

#include <string_view>

#include "platform/platform.h"

namespace velmora::logger {

void toFile(platform::File file);
// Closes the log file, if any; every later entry is discarded.
void toNowhere();

void log(std::string_view message);

}  // namespace velmora::logger
