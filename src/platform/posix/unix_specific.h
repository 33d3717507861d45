#pragma once

// POSIX implementation only: what it needs that POSIX itself does not offer.
// Each Unix supplies these in a folder of its own (linux/ for Linux).
#ifdef _WIN32
#error "POSIX implementation: Windows builds src/platform/windows/."
#endif

namespace velmora::platform::posix {

// A pipe whose two ends are close-on-exec from the start, so that a child
// started meanwhile by another thread cannot inherit them. 0 or an errno value.
int openCloseOnExecPipe(int fds[2]);

// Keeps this process out of core dumps and from being traced or read by
// other processes of its user; the next exec undoes it. 0 or an errno value.
int refuseDumps();

// A close-on-exec descriptor that becomes readable once the child `pid`,
// not yet reaped, has ended; -1 where the system offers none (Linux before
// 5.3), and waits with a time limit then look at the child now and then.
int openExitDescriptor(int pid);

// The rest run in a child between fork and exec: async-signal-safe only.

// Asks for SIGKILL once the thread that forked this child ends. 0 or an errno value.
int askToDieWithParent();

// Closes every descriptor above 2 but `keep`: descriptors this process
// inherited without close-on-exec (a browser may leak some) must not reach
// the child either.
void closeInheritedDescriptors(int keep);

}  // namespace velmora::platform::posix
