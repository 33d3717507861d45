// POSIX implementation of what host registration needs: files replaced whole.
// There is no registry here; its functions fail with "not supported".
#ifdef _WIN32
#error "POSIX implementation"
#endif

#include "platform/registration.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/path.h"
#include "platform/platform.h"
#include "platform/posix/directory_tree.h"
#include "platform/posix/errno_text.h"

namespace velmora::platform {

#ifdef __APPLE__
const SystemKind kSystemKind = SystemKind::macos;
#else
const SystemKind kSystemKind = SystemKind::gnuLinux;
#endif

namespace {

// Writes, flushes and closes the new file; it is the caller's to remove on failure.
Result<void> writeTemporary(const std::string& temporary, const std::string& path,
                            std::string_view content) {
  // O_EXCL: never write through a link or into a file someone else made.
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(syscallError("write", path, errno));
  File file(fd, path);  // its errors name the file being replaced
  // The mode passed to open() is narrowed by the umask; readers need 0644.
  if (::fchmod(fd, 0644) != 0) return std::unexpected(syscallError("write", path, errno));
  if (auto written = file.writeAll(content); !written) return written;
  // Without this a crash right after the rename can leave an empty file. Once
  // the data is on disk, closing has nothing left to report.
  if (::fsync(fd) != 0) return std::unexpected(syscallError("write", path, errno));
  return {};
}

std::unexpected<Error> notSupported(RegistryRoot root, const std::string& key) {
  return fail("registry " + std::string(registryRootName(root)) + "\\" + key +
              ": not supported on this system");
}

}  // namespace

Result<void> replaceFile(const std::string& path, std::string_view content) {
  const std::string temporary = path + ".tmp-" + std::to_string(::getpid());
  auto written = writeTemporary(temporary, path, content);
  if (written && ::rename(temporary.c_str(), path.c_str()) != 0) {
    written = std::unexpected(syscallError("rename", temporary + " " + path, errno));
  }
  if (!written) {
    const int saved = errno;
    ::unlink(temporary.c_str());
    errno = saved;
  }
  return written;
}

Result<void> makeSharedDirectories(const std::string& path) {
  return makeDirectoryTree(path, 0755, true);
}

Result<bool> removeFile(const std::string& path) {
  if (::unlink(path.c_str()) == 0) return true;
  if (errno == ENOENT || errno == ENOTDIR) return false;  // no such file, or no such folder
  return std::unexpected(syscallError("remove", path, errno));
}

bool pathExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

Result<void> setRegistryDefault(RegistryRoot root, const std::string& key, const std::string&) {
  return notSupported(root, key);
}

Result<std::optional<std::string>> registryDefault(RegistryRoot root, const std::string& key) {
  return notSupported(root, key);
}

Result<bool> deleteRegistryKey(RegistryRoot root, const std::string& key) {
  return notSupported(root, key);
}

std::vector<std::string> programArguments(int argc, char** argv) {
  return argc > 1 ? std::vector<std::string>(argv + 1, argv + argc) : std::vector<std::string>();
}

void useUtf8Console() {}

}  // namespace velmora::platform
