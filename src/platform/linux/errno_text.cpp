// Linux implementation: the system's reason for an errno value, through GNU's
// strerror_r, which returns the text (possibly not in the buffer given).
#ifndef __linux__
#error "Linux implementation: other systems supply their own (platform/posix/unix_specific.h)."
#endif

#include <cstring>

#include "platform/posix/errno_text.h"

namespace velmora::platform {

std::string errnoText(int code) {
  char buffer[256];
  return strerror_r(code, buffer, sizeof buffer);
}

}  // namespace velmora::platform
