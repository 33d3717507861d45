// Linux implementation of the child's exit descriptor: a pidfd.
#ifndef __linux__
#error "Linux implementation: other systems supply their own (platform/posix/unix_specific.h)."
#endif

#include <sys/syscall.h>
#include <unistd.h>

#include "platform/posix/unix_specific.h"

namespace velmora::platform::posix {

int openExitDescriptor(int pid) {
  // The system call itself: C libraries before glibc 2.36 have no wrapper.
  // A pidfd is close-on-exec from the start.
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

}  // namespace velmora::platform::posix
