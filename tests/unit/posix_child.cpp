// A child program for the POSIX spawn tests (posix_spawn_test.cpp). The first
// argument chooses what it does; it reports on stdout what the tests check,
// and its exit code says whether it could.

#ifdef _WIN32
#error "posix_child.cpp is a POSIX-only test program."
#endif

#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <string_view>

extern char** environ;

namespace {

constexpr int kStreamEnded = 7;  // "block" saw its stdin end
constexpr int kFailed = 2;

bool write(std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(STDOUT_FILENO, data.data(), data.size());
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Each entry followed by a NUL.
int printEach(char* const* entries) {
  std::string out;
  for (char* const* e = entries; *e != nullptr; ++e) {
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

int printWorkingDirectory() {
  char buffer[PATH_MAX];
  return ::getcwd(buffer, sizeof buffer) != nullptr && write(buffer) ? 0 : kFailed;
}

// Reads stdin until it ends and exits with kStreamEnded, so that a test can
// tell this exit from being killed.
int blockOnInput() {
  char buffer[256];
  while (::read(STDIN_FILENO, buffer, sizeof buffer) > 0) {}
  return kStreamEnded;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return kFailed;
  const std::string_view mode = argv[1];
  if (mode == "args") return printEach(argv + 2);
  if (mode == "env") return printEach(environ);
  if (mode == "fds") return printOpenDescriptors();
  if (mode == "cwd") return printWorkingDirectory();
  if (mode == "block") return blockOnInput();
  if (mode == "exit" && argc == 3) return std::atoi(argv[2]);
  return kFailed;
}
