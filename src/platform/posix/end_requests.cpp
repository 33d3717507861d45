// POSIX implementation: the end signals, waited for on a thread of their own.
#ifdef _WIN32
#error "POSIX implementation: Windows builds src/platform/windows/."
#endif

#include <pthread.h>
#include <signal.h>

#include "base/thread_starter.h"
#include "platform/posix/end_signals.h"
#include "platform/posix/errno_text.h"
#include "platform/this_process.h"

namespace velmora::platform {

Result<void> watchEndRequests(std::function<void(std::string_view request)> ending) {
  sigset_t endSignals;
  sigemptyset(&endSignals);
  for (const posix::EndSignal& s : posix::kEndSignals) {
    // An ignored signal is dropped as it is sent, and sigwait never sees it.
    std::signal(s.number, SIG_DFL);
    sigaddset(&endSignals, s.number);
  }
  // Blocked, so that no thread dies of them; the waiter takes them from the
  // pending set. A signal handler would have to run lock-free.
  sigset_t before;
  if (const int failed = pthread_sigmask(SIG_BLOCK, &endSignals, &before); failed != 0) {
    return std::unexpected(syscallError("pthread_sigmask", "", failed));
  }
  auto started = startDetachedThread([endSignals, ending = std::move(ending)] {
    int received = 0;
    while (sigwait(&endSignals, &received) != 0) {}
    for (const posix::EndSignal& s : posix::kEndSignals) {
      if (s.number == received) ending(s.name);
    }
    // Later ones are taken and dropped: the process is ending already.
    for (;;) (void)sigwait(&endSignals, &received);
  });
  if (!started) (void)pthread_sigmask(SIG_SETMASK, &before, nullptr);
  return started;
}

}  // namespace velmora::platform
