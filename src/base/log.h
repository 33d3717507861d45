#pragma once

// The process-wide log, safe from every thread. Each entry is one line,
// "YYYY/MM/DD HH:MM:SS message", written whole with a single write and never
// held in a buffer, so nothing logged is lost if the process dies.
// Entries are discarded until start-up chooses where they go.

#include <memory>
#include <string>
#include <string_view>

#include "base/byte_stream.h"
#include "base/local_time.h"

namespace velmora::logger {

// Every later entry goes to `sink`, stamped with the time `now` gives.
void toSink(std::unique_ptr<ByteSink> sink, LocalTime (*now)());
// Lets the sink go, if any; every later entry is discarded.
void toNowhere();

// Control characters in the message are escaped (see escapeControls), so a
// text from outside can never start a line of its own.
void log(std::string_view message);

// The text with every control character written as an escape: \n, \r, \t,
// else \u00XX; DEL, the C1 controls and the line and paragraph separators
// (U+2028, U+2029) too. Everything else, backslashes included, is unchanged.
std::string escapeControls(std::string_view text);

}  // namespace velmora::logger
