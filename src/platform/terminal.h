#pragma once

// Whether a stream is a person's terminal, for programs that print differently
// for people than for other programs.

#include "platform/platform.h"

namespace velmora::platform {

// True when the file is a terminal (POSIX) or a console (Windows); false for
// pipes, files, the null device and a closed File.
bool isTerminal(const File& file);

}  // namespace velmora::platform
