// POSIX implementation: folders and paths, files replaced whole.
#ifdef _WIN32
#error "POSIX implementation: Windows builds src/platform/windows/."
#endif

#include "platform/file_system.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/path.h"
#include "platform/file.h"
#include "platform/posix/errno_text.h"

namespace velmora::platform {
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

// Writes, flushes and closes the new file; it is the caller's to remove on failure.
Result<void> writeTemporary(const std::string& temporary, const std::string& path,
                            std::string_view content) {
  // O_EXCL: never write through a link or into a file someone else made.
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(syscallError("write", path, errno));
  File file(fd, path);  // its errors name the file being replaced
  // The mode passed to open() is narrowed by the umask; readers need 0644.
  if (::fchmod(fd, 0644) != 0) return std::unexpected(callError("write " + path, "fchmod", errno));
  if (auto written = file.writeAll(content); !written) return written;
  // Without this a crash right after the rename can leave an empty file. Once
  // the data is on disk, closing has nothing left to report.
  if (::fsync(fd) != 0) return std::unexpected(callError("write " + path, "fsync", errno));
  return {};
}

// Creates the directory and its missing parents with `mode`; an existing
// directory is no error. With exactMode the umask cannot narrow the mode of
// what is created. "mkdir <path>: <reason>".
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

}  // namespace

Result<void> makeDirectories(const std::string& path) {
  return makeDirectoryTree(path, 0700, false);
}

Result<void> makeSharedDirectories(const std::string& path) {
  return makeDirectoryTree(path, 0755, true);
}

bool pathExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

Result<Privacy> privacyOf(const std::string& path, EntryKind expected, Owners owners) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return Privacy::missing;
    return std::unexpected(syscallError("stat", path, errno));
  }
  if (st.st_uid != ::geteuid() && !(owners == Owners::userOrRoot && st.st_uid == 0)) {
    return Privacy::foreignOwner;
  }
  // A link's own mode means nothing: only its folder decides who replaces it.
  if (S_ISLNK(st.st_mode)) return Privacy::symbolicLink;
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return Privacy::writableByOthers;
  if (expected == EntryKind::folder ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode)) {
    return Privacy::otherKind;
  }
  return Privacy::privateToUser;
}

Result<std::string> linkTarget(const std::string& path) {
  std::string target(256, '\0');
  for (;;) {
    const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
    if (n < 0) return std::unexpected(syscallError("readlink", path, errno));
    // A result that fills the buffer may have been cut short.
    if (static_cast<std::size_t>(n) < target.size()) {
      target.resize(static_cast<std::size_t>(n));
      break;
    }
    target.resize(target.size() * 2);
  }
  if (isAbsolute(PathStyle::posix, target)) return clean(PathStyle::posix, target);
  return join(PathStyle::posix, {directoryPart(PathStyle::posix, path), target});
}

Result<std::string> absolutePath(const std::string& path) {
  if (isAbsolute(PathStyle::posix, path)) return clean(PathStyle::posix, path);
  char* cwd = getcwd(nullptr, 0);
  if (cwd == nullptr) return std::unexpected(syscallError("getwd", "", errno));
  std::string base = cwd;
  std::free(cwd);
  return join(PathStyle::posix, {base, path});
}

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

Result<bool> removeFile(const std::string& path) {
  if (::unlink(path.c_str()) == 0) return true;
  if (errno == ENOENT || errno == ENOTDIR) return false;  // no such file, or no such folder
  return std::unexpected(syscallError("remove", path, errno));
}

}  // namespace velmora::platform
