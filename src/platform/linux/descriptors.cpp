// Linux implementation of what the POSIX code needs beyond POSIX for pipes
// and children: pipe2, the parent-death signal and close_range; and for this
// process: no dumps.
#ifndef __linux__
#error "Linux implementation: other systems supply their own (platform/posix/unix_specific.h)."
#endif

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include "platform/posix/unix_specific.h"

namespace velmora::platform::posix {

int openCloseOnExecPipe(int fds[2]) { return ::pipe2(fds, O_CLOEXEC) == 0 ? 0 : errno; }

int refuseDumps() { return ::prctl(PR_SET_DUMPABLE, 0) == 0 ? 0 : errno; }

int askToDieWithParent() { return ::prctl(PR_SET_PDEATHSIG, SIGKILL) == 0 ? 0 : errno; }

void closeInheritedDescriptors(int keep) {
  const auto kept = static_cast<unsigned>(keep);
  const bool below = kept <= 3 || ::close_range(3, kept - 1, 0) == 0;
  if (below && ::close_range(std::max(kept + 1, 3u), ~0u, 0) == 0) return;
  // Kernels before 5.9 have no close_range: close one by one.
  rlimit limit{};
  const int top = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < 65536
                      ? static_cast<int>(limit.rlim_cur)
                      : 65536;
  for (int fd = 3; fd < top; ++fd) {
    if (fd != keep) ::close(fd);
  }
}

}  // namespace velmora::platform::posix
