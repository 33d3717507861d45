// POSIX implementation of os.h. Only this file and os_windows.cpp include
// system headers.

#ifdef _WIN32
#error "os_posix.cpp is for POSIX systems; Windows builds use os_windows.cpp"
#endif

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <system_error>

#include "os.h"

namespace tordouble::os {
namespace {

// "<call> <subject>: <reason>", with errno taken before anything can change it.
std::unexpected<std::string> failure(const char* call, const std::string& subject = {}) {
  const int saved = errno;
  std::string message = call;
  if (!subject.empty()) message += " " + subject;
  return std::unexpected(message + ": " + std::generic_category().message(saved));
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closes now, reporting the error a full disk may only show here.
  Result<void> close(const std::string& what) {
    const int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0) return failure("close", what);
    return {};
  }

 private:
  int fd_;
};

bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

Result<void> writeNew(const std::string& path, std::string_view bytes, int flags) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | flags, 0644));
  if (fd.get() < 0) return failure("open", path);
  if (!writeAll(fd.get(), bytes)) return failure("write", path);
  return fd.close(path);
}

struct CloseDir {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

int fdOf(const Socket& socket) { return static_cast<int>(socket.handle()); }

}  // namespace

void init() { ::signal(SIGPIPE, SIG_IGN); }

std::vector<std::string> arguments(int argc, char** argv) {
  return std::vector<std::string>(argv + std::min(argc, 1), argv + argc);
}

std::optional<std::string> environment(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

void write(Stream stream, std::string_view bytes) {
  (void)writeAll(stream == Stream::Out ? STDOUT_FILENO : STDERR_FILENO, bytes);
}

Result<std::string> readFile(const std::string& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return failure("open", path);
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failure("read", path);
    if (n == 0) return text;
    text.append(buffer, static_cast<std::size_t>(n));
  }
}

Result<std::string> readStandardInput() {
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failure("read", "standard input");
    if (n == 0) return text;
    text.append(buffer, static_cast<std::size_t>(n));
  }
}

Result<void> writeFile(const std::string& path, std::string_view bytes) {
  const std::string temporary = path + ".tmp";
  if (auto written = writeNew(temporary, bytes, O_TRUNC); !written) return written;
  if (::rename(temporary.c_str(), path.c_str()) != 0) return failure("rename", temporary);
  return {};
}

Result<void> appendFile(const std::string& path, std::string_view bytes) {
  return writeNew(path, bytes, O_APPEND);
}

bool fileExists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

Result<std::string> currentDirectory() {
  std::unique_ptr<char, decltype(&std::free)> cwd(::getcwd(nullptr, 0), &std::free);
  if (!cwd) return failure("getcwd");
  return std::string(cwd.get());
}

std::string processRecord() {
  std::string text =
      "pid " + std::to_string(::getpid()) + "\nppid " + std::to_string(::getppid()) + "\n";
  std::unique_ptr<DIR, CloseDir> dir(::opendir("/proc/self/fd"));
  if (!dir) return text;
  std::vector<int> fds;
  while (const dirent* entry = ::readdir(dir.get())) {
    const int fd = std::atoi(entry->d_name);
    if (entry->d_name[0] != '.' && fd != ::dirfd(dir.get())) fds.push_back(fd);
  }
  std::sort(fds.begin(), fds.end());
  for (int fd : fds) {
    char target[4096];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target);
    if (n < 0) continue;  // closed meanwhile by the control thread
    text +=
        "fd " + std::to_string(fd) + " " + std::string(target, static_cast<std::size_t>(n)) + "\n";
  }
  return text;
}

const std::uint32_t kMaxExitCode = 255;

void exitNow(std::uint32_t code) { ::_exit(static_cast<int>(code)); }

Socket::~Socket() {
  if (handle_ != kNone) ::close(static_cast<int>(handle_));
}

Result<Socket> listenLoopback(std::uint16_t port) {
  Socket listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (listener.handle() < 0) return failure("socket");
  const int on = 1;
  // A port the previous stand-in just left may still be in TIME_WAIT.
  ::setsockopt(fdOf(listener), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const std::string where = "127.0.0.1:" + std::to_string(port);
  if (::bind(fdOf(listener), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return failure("bind", where);
  }
  if (::listen(fdOf(listener), 16) != 0) return failure("listen");
  return listener;
}

Result<Socket> acceptConnection(const Socket& listener) {
  for (;;) {
    const int fd = ::accept4(fdOf(listener), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) return Socket(fd);
    if (errno != EINTR && errno != ECONNABORTED) return failure("accept");
  }
}

Result<std::size_t> receive(const Socket& socket, std::span<char> buffer) {
  for (;;) {
    const ssize_t n = ::recv(fdOf(socket), buffer.data(), buffer.size(), 0);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return failure("recv");
  }
}

Result<void> sendAll(const Socket& socket, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fdOf(socket), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failure("send");
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace tordouble::os
