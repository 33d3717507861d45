// The roles of the test child that only POSIX has: its open descriptors and
// its environment as the system gives them.

#ifdef _WIN32
#error "posix_child_roles.cpp is a POSIX-only part of the test child."
#endif

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "platform/file.h"
#include "test_child.h"

extern char** environ;

namespace velmora::testing {
namespace {

bool write(const std::string& data) {
  return platform::StandardStream::output().writeAll(data).has_value();
}

// Each entry followed by a NUL.
int printEnvironment() {
  std::string out;
  for (char** e = environ; *e != nullptr; ++e) {
    out += *e;
    out += '\0';
  }
  return write(out) ? 0 : kFailed;
}

// The numbers of the open descriptors, each followed by a space.
int printOpenDescriptors() {
  std::string out;
  const long highest = ::sysconf(_SC_OPEN_MAX);
  for (int fd = 0; fd < (highest > 0 && highest < 65536 ? highest : 65536); ++fd) {
    if (::fcntl(fd, F_GETFD) != -1) out += std::to_string(fd) + " ";
  }
  return write(out) ? 0 : kFailed;
}

}  // namespace

std::optional<int> playSystemRole(std::string_view role, const std::vector<std::string>&) {
  if (role == "env") return printEnvironment();
  if (role == "fds") return printOpenDescriptors();
  return std::nullopt;
}

}  // namespace velmora::testing
