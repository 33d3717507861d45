// POSIX implementation: this process and its environment.
#ifdef _WIN32
#error "POSIX implementation: Windows builds src/platform/windows/."
#endif

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include "platform/posix/unix_specific.h"
#include "platform/this_process.h"

namespace velmora::platform {

std::string environmentValue(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  return value ? value : "";
}

std::string homeDirectory() { return environmentValue("HOME"); }

std::string localAppDataDirectory() { return ""; }

std::int64_t currentProcessId() { return getpid(); }

std::vector<std::string> programArguments(int argc, char** argv) {
  return argc > 1 ? std::vector<std::string>(argv + 1, argv + argc) : std::vector<std::string>();
}

void prepareProcess() {
  // A standard descriptor that came closed would be handed to the next file
  // opened (the log), and replies or reads would go to it: fill it first.
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) < 0 && errno == EBADF) (void)::open("/dev/null", O_RDWR);
  }
  // A write to a closed pipe (the browser gone, a dead control connection)
  // fails with EPIPE and is reported, instead of ending the helper.
  std::signal(SIGPIPE, SIG_IGN);
  // The proxy's password and the bridges stay in memory all session: no core
  // file, and (where the system can) no reading by the user's other programs.
  const rlimit noCore{.rlim_cur = 0, .rlim_max = 0};
  (void)::setrlimit(RLIMIT_CORE, &noCore);  // lowering a limit cannot fail
  (void)posix::refuseDumps();               // nothing to fall back to
}

void exitProcess(int status) { std::_Exit(status); }

}  // namespace velmora::platform
