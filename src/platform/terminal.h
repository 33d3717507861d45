#pragma once

// Terminals, for programs that print differently for people than for other
// programs.

#include "platform/file.h"

namespace velmora::platform {

// True when the stream is a terminal (POSIX) or a console (Windows); false for
// pipes, files, the null device and a stream that is not open.
bool isTerminal(const Stream& stream);

// Console output shows UTF-8 text as written (Windows: the console's output
// code page); no effect where terminals take UTF-8 anyway.
void useUtf8Console();

}  // namespace velmora::platform
