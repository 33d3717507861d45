// POSIX implementation: facts about the system, the environment, the process.
#ifdef _WIN32
#error "POSIX implementation"
#endif

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include "base/path.h"
#include "platform/platform.h"
#include "platform/posix/errno_text.h"

namespace velmora::platform {

const PathStyle kPathStyle = PathStyle::posix;
const std::string_view kExecutableSuffix = "";

std::string errnoText(int code) {
  char buffer[256];
  // GNU strerror_r returns the text, possibly not in buffer.
  return strerror_r(code, buffer, sizeof buffer);
}

std::string environmentValue(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  return value ? value : "";
}

std::string homeDirectory() { return environmentValue("HOME"); }

Result<std::string> executablePath() {
  std::string buffer(PATH_MAX, '\0');
  ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
  if (n < 0) return std::unexpected(syscallError("readlink", "/proc/self/exe", errno));
  buffer.resize(static_cast<std::size_t>(n));
  return buffer;
}

Result<std::string> absolutePath(const std::string& path) {
  if (isAbsolute(PathStyle::posix, path)) return clean(PathStyle::posix, path);
  char* cwd = getcwd(nullptr, 0);
  if (cwd == nullptr) return std::unexpected(syscallError("getwd", "", errno));
  std::string base = cwd;
  std::free(cwd);
  return join(PathStyle::posix, {base, path});
}

std::int64_t currentProcessId() { return getpid(); }

void prepareProcess() {
  // A standard descriptor that came closed would be handed to the next file
  // opened (the log), and replies or reads would go to it: fill it first.
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) < 0 && errno == EBADF) (void)::open("/dev/null", O_RDWR);
  }
  std::signal(SIGPIPE, SIG_IGN);
}

void exitProcess(int status) { std::_Exit(status); }

LocalTime localTimeNow() {
  std::time_t now = std::time(nullptr);
  std::tm t{};
  localtime_r(&now, &t);
  return {t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec};
}

}  // namespace velmora::platform
