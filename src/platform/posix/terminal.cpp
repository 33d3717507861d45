// POSIX implementation of terminal.h.
#ifdef _WIN32
#error "POSIX implementation"
#endif

#include <unistd.h>

#include "platform/terminal.h"

namespace velmora::platform {

bool isTerminal(const File& file) {
  return file.isOpen() && ::isatty(static_cast<int>(file.nativeHandle())) == 1;
}

}  // namespace velmora::platform
