// Linux implementation: the running program's path, from /proc.
#ifndef __linux__
#error "Linux implementation: other systems supply their own (platform/posix/unix_specific.h)."
#endif

#include <cerrno>
#include <climits>
#include <unistd.h>

#include "platform/posix/errno_text.h"
#include "platform/this_process.h"

namespace velmora::platform {

Result<std::string> executablePath() {
  std::string buffer(PATH_MAX, '\0');
  const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
  if (n < 0) return std::unexpected(syscallError("readlink", "/proc/self/exe", errno));
  buffer.resize(static_cast<std::size_t>(n));
  return buffer;
}

}  // namespace velmora::platform
