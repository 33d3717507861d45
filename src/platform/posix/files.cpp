// POSIX implementation: files, pipes and directories. Every descriptor is
// created close-on-exec, so a child inherits only what spawn() hands it.
#ifdef _WIN32
#error "POSIX implementation"
#endif

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/platform.h"
#include "platform/posix/directory_tree.h"
#include "platform/posix/errno_text.h"

namespace velmora::platform {

File::~File() { close(); }

File::File(File&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)),
      name_(std::move(other.name_)),
      owned_(std::exchange(other.owned_, false)) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = std::exchange(other.handle_, -1);
    name_ = std::move(other.name_);
    owned_ = std::exchange(other.owned_, false);
  }
  return *this;
}

File File::standardInput() { return File(STDIN_FILENO, "/dev/stdin", false); }
File File::standardOutput() { return File(STDOUT_FILENO, "/dev/stdout", false); }
File File::standardError() { return File(STDERR_FILENO, "/dev/stderr", false); }

bool File::isOpen() const { return handle_ >= 0; }

void File::close() {
  if (handle_ >= 0 && owned_) {
    const int saved = errno;
    ::close(static_cast<int>(handle_));
    errno = saved;
  }
  handle_ = -1;
}

Result<std::size_t> File::read(std::span<char> buffer) {
  for (;;) {
    const ssize_t n = ::read(static_cast<int>(handle_), buffer.data(), buffer.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR) continue;
    if (errno == EPIPE || errno == ECONNRESET) return 0;
    return std::unexpected(syscallError("read", name_, errno));
  }
}

Result<void> File::writeAll(std::string_view data) {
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

Result<Pipe> createPipe() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(syscallError("pipe2", "", errno));
  return Pipe{File(fds[0], "|0"), File(fds[1], "|1")};
}

namespace {

// One step of makeDirectoryTree: the directory itself, its parent existing.
Result<void> makeDirectory(const std::string& path, mode_t mode, bool exactMode) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return std::unexpected(syscallError("mkdir", path, ENOTDIR));
  }
  if (::mkdir(path.c_str(), mode) != 0) {
    if (errno == EEXIST) return {};  // made by someone else meanwhile
    return std::unexpected(syscallError("mkdir", path, errno));
  }
  if (exactMode && ::chmod(path.c_str(), mode) != 0) {
    return std::unexpected(syscallError("mkdir", path, errno));
  }
  return {};
}

}  // namespace

Result<void> makeDirectoryTree(const std::string& path, mode_t mode, bool exactMode) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
  if (path.empty()) return std::unexpected(syscallError("mkdir", path, ENOENT));
  // Component by component as written, never cleaned: "rel/../st" needs
  // "rel" before "st" can be reached through it.
  for (std::size_t end = 1; end <= path.size(); ++end) {
    if (end < path.size() && path[end] != '/') continue;
    const std::string prefix = path.substr(0, end);
    const std::string_view last = std::string_view(prefix).substr(prefix.rfind('/') + 1);
    if (last.empty() || last == "." || last == "..") continue;
    if (auto made = makeDirectory(prefix, mode, exactMode); !made) return made;
  }
  return {};
}

Result<void> makeDirectories(const std::string& path) {
  return makeDirectoryTree(path, 0700, false);
}

Result<void> statPath(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(syscallError("stat", path, errno));
  return {};
}

namespace {

// O_NOFOLLOW: a planted link is refused, never followed. O_NONBLOCK: a FIFO
// cannot hold up the open; a regular file reads and writes as usual with it.
Result<File> openRegularFile(const std::string& path, int flags) {
  const int fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(syscallError("open", path, errno));
  File file(fd, path);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(syscallError("open", path, errno));
  if (!S_ISREG(st.st_mode)) return std::unexpected(Error("open " + path + ": not a regular file"));
  return file;
}

// The rest of the file; more than maxBytes is refused.
Result<std::string> readRest(File& file, std::size_t maxBytes) {
  std::string content;
  char buffer[4096];
  for (;;) {
    auto n = file.read(buffer);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return content;
    content.append(buffer, *n);
    if (content.size() > maxBytes) {
      return std::unexpected(
          Error("read " + file.name() + ": larger than " + std::to_string(maxBytes) + " bytes"));
    }
  }
}

}  // namespace

Result<File> createTruncated(const std::string& path) {
  return openRegularFile(path, O_WRONLY | O_CREAT | O_TRUNC);
}

Result<std::string> readSmallFile(const std::string& path, std::size_t maxBytes) {
  auto file = openRegularFile(path, O_RDONLY);
  if (!file) return std::unexpected(file.error());
  return readRest(*file, maxBytes);
}

Result<std::string> readWholeFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(syscallError("open", path, errno));
  File file(fd, path);
  return readRest(file, SIZE_MAX);
}

}  // namespace velmora::platform
