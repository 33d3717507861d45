// POSIX implementation: child processes.
#ifdef _WIN32
#error "POSIX implementation: Windows builds src/platform/windows/."
#endif

#include "platform/child_process.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <expected>
#include <fcntl.h>
#include <limits>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "base/mutex.h"
#include "platform/posix/end_signals.h"
#include "platform/posix/errno_text.h"
#include "platform/posix/unique_fd.h"
#include "platform/posix/unix_specific.h"

extern char** environ;

namespace velmora::platform {
namespace {

std::string describeWaitStatus(int status) {
  if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) {
    std::string name = strsignal(WTERMSIG(status));
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    std::string text = "signal: " + name;
    if (WCOREDUMP(status)) text += " (core dumped)";
    return text;
  }
  return "exit status " + std::to_string(status);
}

// Milliseconds for poll(): the time left, rounded up so that a wait never
// ends before the deadline; -1 (no limit) for the latest time there is.
int pollTimeout(std::chrono::steady_clock::time_point deadline) {
  using namespace std::chrono;
  if (deadline == steady_clock::time_point::max()) return -1;
  const auto left = ceil<milliseconds>(deadline - steady_clock::now()).count();
  return static_cast<int>(std::clamp<decltype(left)>(left, 0, std::numeric_limits<int>::max()));
}

class PosixProcess final : public Process {
 public:
  PosixProcess(pid_t pid, posix::UniqueFd exitDescriptor)
      : pid_(pid), exitDescriptor_(std::move(exitDescriptor)) {}

  ~PosixProcess() override {
    // A child nobody waited for is not left running or as a zombie.
    MutexLock lock(mu_);
    if (!reaped_) {
      ::kill(-pid_, SIGKILL);
      int status = 0;
      while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {}
    }
  }

  std::int64_t pid() const override { return pid_; }

  Result<void> wait() override {
    return *waitUntil(std::chrono::steady_clock::time_point::max());
  }

  std::optional<Result<void>> waitUntil(std::chrono::steady_clock::time_point deadline) override {
    auto ended = hasEnded(deadline);
    if (!ended) return std::unexpected(syscallError("wait", std::to_string(pid_), ended.error()));
    if (!*ended) return std::nullopt;
    return reap();
  }

  Result<void> terminate() override {
    MutexLock lock(mu_);
    if (reaped_) return std::unexpected(Error("os: process already finished"));
    if (::kill(-pid_, SIGKILL) != 0) {
      return std::unexpected(syscallError("kill", std::to_string(pid_), errno));
    }
    return {};
  }

 private:
  // Whether the child has ended by the deadline, or the errno of waiting.
  // Never reaps it, so that its pid stays ours until reap() marks it reaped
  // under the lock that terminate() checks.
  std::expected<bool, int> hasEnded(std::chrono::steady_clock::time_point deadline) {
    if (exitDescriptor_.isValid()) {
      for (;;) {
        pollfd exit{.fd = exitDescriptor_.get(), .events = POLLIN, .revents = 0};
        const int ready = ::poll(&exit, 1, pollTimeout(deadline));
        if (ready > 0) return true;
        if (ready < 0 && errno != EINTR) return std::unexpected(errno);
        if (ready == 0 && std::chrono::steady_clock::now() >= deadline) return false;
      }
    }
    // Without an exit descriptor: one blocking wait, or a look at growing
    // intervals until the deadline.
    const bool unlimited = deadline == std::chrono::steady_clock::time_point::max();
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
      siginfo_t info{};
      const int options = WEXITED | WNOWAIT | (unlimited ? 0 : WNOHANG);
      if (::waitid(P_PID, static_cast<id_t>(pid_), &info, options) != 0) {
        if (errno == EINTR) continue;
        return std::unexpected(errno);
      }
      if (info.si_pid != 0) return true;
      const auto now = std::chrono::steady_clock::now();
      if (now >= deadline) return false;
      std::this_thread::sleep_for(
          std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
      pause = std::min(pause * 2, std::chrono::milliseconds(50));
    }
  }

  // Collects the status of the ended child.
  Result<void> reap() {
    int status = 0;
    {
      MutexLock lock(mu_);
      // What the child started ends with it: nothing it left behind can hold
      // its output pipe open. Its unreaped pid still names only its group.
      ::kill(-pid_, SIGKILL);
      pid_t reaped;
      while ((reaped = ::waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {}
      if (reaped < 0) return std::unexpected(syscallError("wait", std::to_string(pid_), errno));
      reaped_ = true;
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
    return std::unexpected(Error(describeWaitStatus(status)));
  }

  const pid_t pid_;
  // Readable once the child has ended; invalid where the system has none.
  const posix::UniqueFd exitDescriptor_;
  Mutex mu_;
  bool reaped_ GUARDED_BY(mu_) = false;
};

std::vector<std::string> childEnvironment(const SpawnOptions& options) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view entry = *e;
    const std::string_view name = entry.substr(0, entry.find('='));
    const bool overridden = std::any_of(options.environment.begin(), options.environment.end(),
                                        [&](const auto& kv) { return kv.first == name; });
    if (!overridden) env.emplace_back(entry);
  }
  for (const auto& [name, value] : options.environment) env.push_back(name + "=" + value);
  return env;
}

std::vector<char*> pointersTo(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (std::string& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Runs in the child between fork and exec: async-signal-safe calls only.
[[noreturn]] void becomeChild(pid_t parent, const int stdioSources[3], const char* workDir,
                              char* const argv[], char* const envp[], int errorPipe) {
  int failure = 0;
  // A group of its own, so that terminating it reaches whatever it starts.
  // Die with the helper; the parent may already be gone, so check after asking.
  if (::setpgid(0, 0) != 0) {
    failure = errno;
  } else if (const int refused = posix::askToDieWithParent(); refused != 0) {
    failure = refused;
  } else if (::getppid() != parent) {
    failure = ESRCH;
  }
  int lifted[3] = {-1, -1, -1};
  for (int i = 0; i < 3 && failure == 0; ++i) {
    // Above 2 first, so that no dup2 below overwrites a source still needed.
    lifted[i] = ::fcntl(stdioSources[i], F_DUPFD_CLOEXEC, 3);
    if (lifted[i] < 0) failure = errno;
  }
  for (int i = 0; i < 3 && failure == 0; ++i) {
    if (::dup2(lifted[i], i) < 0) failure = errno;
  }
  if (failure == 0) posix::closeInheritedDescriptors(errorPipe);
  if (failure == 0 && workDir != nullptr && ::chdir(workDir) != 0) failure = errno;
  if (failure == 0) {
    // A blocked or ignored signal stays so across exec: Tor gets the
    // defaults that any other parent would give it, not the helper's own
    // settings (SIGPIPE ignored, the end signals blocked for their waiter).
    ::signal(SIGPIPE, SIG_DFL);
    for (const posix::EndSignal& s : posix::kEndSignals) ::signal(s.number, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(argv[0], argv, envp);
    failure = errno;
  }
  ssize_t ignored = ::write(errorPipe, &failure, sizeof failure);
  (void)ignored;
  ::_exit(127);
}

}  // namespace

Result<std::unique_ptr<Process>> spawn(const SpawnOptions& options) {
  const int nullFd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (nullFd < 0) return std::unexpected(syscallError("open", "/dev/null", errno));
  File nullDevice(nullFd, "/dev/null");
  auto sourceOf = [&](const Stream* f) {
    return static_cast<int>(f != nullptr ? f->nativeHandle() : nullDevice.nativeHandle());
  };
  const int stdioSources[3] = {sourceOf(options.stdio.input), sourceOf(options.stdio.output),
                               sourceOf(options.stdio.error)};

  std::vector<std::string> argvStrings{options.program};
  argvStrings.insert(argvStrings.end(), options.args.begin(), options.args.end());
  std::vector<std::string> envStrings = childEnvironment(options);
  std::vector<char*> argv = pointersTo(argvStrings);
  std::vector<char*> envp = pointersTo(envStrings);
  const char* workDir =
      options.workingDirectory.empty() ? nullptr : options.workingDirectory.c_str();

  auto errorPipe = createPipe();
  if (!errorPipe) return std::unexpected(errorPipe.error());

  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) return std::unexpected(syscallError("fork/exec", options.program, errno));
  if (pid == 0) {
    becomeChild(parent, stdioSources, workDir, argv.data(), envp.data(),
                static_cast<int>(errorPipe->writeEnd.nativeHandle()));
  }
  // Opened before anything can reap the child, so that it names this child alone.
  posix::UniqueFd exitDescriptor(posix::openExitDescriptor(pid));
  auto process = std::make_unique<PosixProcess>(pid, std::move(exitDescriptor));
  errorPipe->writeEnd.close();

  // The error pipe closes at a successful exec; otherwise it carries errno.
  int childErrno = 0;
  std::size_t got = 0;
  while (got < sizeof childErrno) {
    auto n = errorPipe->readEnd.read(
        std::span(reinterpret_cast<char*>(&childErrno) + got, sizeof childErrno - got));
    if (!n) {
      // Whether the exec succeeded is unknown: a child that might run unseen is ended.
      process.reset();
      return std::unexpected(Error::wrap("fork/exec " + options.program, n.error()));
    }
    if (*n == 0) break;
    got += *n;
  }
  if (got == sizeof childErrno) {
    process.reset();  // reaps the child, which has already exited
    return std::unexpected(syscallError("fork/exec", options.program, childErrno));
  }
  return process;
}

}  // namespace velmora::platform
