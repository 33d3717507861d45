// POSIX implementation of terminal.h.
#ifdef _WIN32
#error "POSIX implementation: Windows builds src/platform/windows/."
#endif

#include "platform/terminal.h"

#include <unistd.h>

namespace velmora::platform {

bool isTerminal(const Stream& stream) {
  return stream.isOpen() && ::isatty(static_cast<int>(stream.nativeHandle())) == 1;
}

void useUtf8Console() {}

}  // namespace velmora::platform
