#pragma once

// The process-wide log, safe from every thread. Each entry is one line,
// "YYYY/MM/DD HH:MM:SS message", written whole with a single write and never
// held in a buffer, so nothing logged is lost if the process dies; only
// entries given to hold() wait, and only until the next entry of any thread.
// Entries are discarded until start-up chooses where they go.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "base/byte_stream.h"
#include "base/local_time.h"

namespace velmora::logger {

// Every later entry goes to `sink`, stamped with the time `now` gives.
// Entries held go to the sink before, if any.
void toSink(std::unique_ptr<ByteSink> sink, LocalTime (*now)());
// Writes the entries held and lets the sink go, if any; every later entry is
// discarded.
void toNowhere();

// Control characters in the message are escaped (see escapeControls), so a
// text from outside can never start a line of its own. The entries held, if
// any, go in the same write, before it.
void log(std::string_view message);

// Entries held are written once this many bytes wait.
inline constexpr std::size_t kHeldBound = 16 * 1024;
// Stamps the entry now but keeps it, to be written with the next entry
// logged, at writeHeld(), or at once with those held when they reach
// kHeldBound. For a thread with many entries in a burst, which it writes
// before it may wait; a process that dies meanwhile loses them.
void hold(std::string_view message);
// Writes the entries held, if any, in one write.
void writeHeld();

// The text with every control character written as an escape: \n, \r, \t,
// else \u00XX; DEL, the C1 controls and the line and paragraph separators
// (U+2028, U+2029) too. Everything else, backslashes included, is unchanged.
std::string escapeControls(std::string_view text);

}  // namespace velmora::logger
