// POSIX implementation: streams, pipes and files. Every descriptor is
// created close-on-exec, so a child inherits only what spawn() hands it.
#ifdef _WIN32
#error "POSIX implementation: Windows builds src/platform/windows/."
#endif

#include "platform/file.h"

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/posix/errno_text.h"
#include "platform/posix/unique_fd.h"
#include "platform/posix/unix_specific.h"

namespace velmora::platform {

bool Stream::isOpen() const { return handle_ >= 0; }

Result<std::size_t> Stream::read(std::span<char> buffer) {
  if (!isOpen()) return 0;
  for (;;) {
    const ssize_t n = ::read(static_cast<int>(handle_), buffer.data(), buffer.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR) continue;
    if (errno == EPIPE || errno == ECONNRESET) return 0;
    return std::unexpected(syscallError("read", name_, errno));
  }
}

Result<void> Stream::writeAll(std::string_view data) {
  if (!isOpen()) return notOpen();
  while (!data.empty()) {
    const ssize_t n = ::write(static_cast<int>(handle_), data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(syscallError("write", name_, errno));
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

File::~File() { close(); }

File::File(File&& other) noexcept
    : Stream(std::exchange(other.handle_, -1), std::move(other.name_)) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = std::exchange(other.handle_, -1);
    name_ = std::move(other.name_);
  }
  return *this;
}

void File::close() { posix::UniqueFd(static_cast<int>(std::exchange(handle_, -1))).reset(); }

StandardStream StandardStream::input() { return StandardStream(STDIN_FILENO, "/dev/stdin"); }
StandardStream StandardStream::output() { return StandardStream(STDOUT_FILENO, "/dev/stdout"); }
StandardStream StandardStream::error() { return StandardStream(STDERR_FILENO, "/dev/stderr"); }

Result<Pipe> createPipe() {
  int fds[2];
  if (const int failure = posix::openCloseOnExecPipe(fds); failure != 0) {
    return std::unexpected(syscallError("pipe2", "", failure));
  }
  return Pipe{File(fds[0], "|0"), File(fds[1], "|1")};
}

namespace {

// O_NOFOLLOW: a planted link is refused, never followed. O_NONBLOCK: a FIFO
// cannot hold up the open; a regular file reads and writes as usual with it.
Result<File> openRegularFile(const std::string& path, int flags, FinalLink link) {
  if (link == FinalLink::refuse) flags |= O_NOFOLLOW;
  const int fd = ::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(syscallError("open", path, errno));
  File file(fd, path);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(syscallError("open", path, errno));
  if (!S_ISREG(st.st_mode)) return std::unexpected(Error("open " + path + ": not a regular file"));
  return file;
}

}  // namespace

Result<File> createTruncated(const std::string& path) {
  return openRegularFile(path, O_WRONLY | O_CREAT | O_TRUNC, FinalLink::refuse);
}

Result<std::optional<File>> lockFile(const std::string& path) {
  auto file = openRegularFile(path, O_RDWR | O_CREAT, FinalLink::refuse);
  if (!file) return std::unexpected(file.error());
  // flock, not fcntl: its lock belongs to this open file alone, so closing
  // another descriptor of the same file elsewhere in the process keeps it.
  for (;;) {
    if (::flock(static_cast<int>(file->nativeHandle()), LOCK_EX | LOCK_NB) == 0) {
      return std::optional<File>(std::move(*file));
    }
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) return std::optional<File>();
    return std::unexpected(syscallError("lock", path, errno));
  }
}

Result<std::string> readSmallFile(const std::string& path, std::size_t maxBytes, FinalLink link) {
  auto file = openRegularFile(path, O_RDONLY, link);
  if (!file) return std::unexpected(file.error());
  return readRest(*file, maxBytes);
}

}  // namespace velmora::platform
