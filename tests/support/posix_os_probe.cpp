#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "os_probe.h"

namespace velmora::testing {
namespace {

// The fields of /proc/<pid>/stat after the command name: state, ppid, ...
// False when there is no such process, including one that ends while its
// file is read (the read then fails with ESRCH).
bool readStat(std::int64_t pid, char& state, std::int64_t& ppid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/stat";
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buffer[1024];
  const ssize_t n = ::read(fd, buffer, sizeof buffer);
  ::close(fd);
  if (n <= 0) return false;
  const std::string content(buffer, static_cast<std::size_t>(n));
  const auto close = content.rfind(')');
  if (close == std::string::npos) return false;
  std::istringstream rest(content.substr(close + 1));
  return static_cast<bool>(rest >> state >> ppid);
}

int countEntries(const std::string& directory) {
  int n = 0;
  std::error_code error;
  for (auto it = std::filesystem::directory_iterator(directory, error);
       !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
    ++n;
  }
  return n;
}

}  // namespace

bool processGone(std::int64_t pid) {
  char state = 0;
  std::int64_t ppid = 0;
  return !readStat(pid, state, ppid) || state == 'Z' || state == 'X';
}

int openHandleCount(std::int64_t pid) {
  return countEntries("/proc/" + std::to_string(pid) + "/fd");
}

int threadCount(std::int64_t pid) { return countEntries("/proc/" + std::to_string(pid) + "/task"); }

std::vector<std::int64_t> childProcesses(std::int64_t pid) {
  std::vector<std::int64_t> children;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    char state = 0;
    std::int64_t ppid = 0;
    if (readStat(std::stoll(name), state, ppid) && ppid == pid)
      children.push_back(std::stoll(name));
  }
  return children;
}

void killOutright(std::int64_t pid) { ::kill(static_cast<pid_t>(pid), SIGKILL); }

void setEnvironment(const std::string& name, const std::string& value) {
  ::setenv(name.c_str(), value.c_str(), 1);
}

bool wineLostAProcessStart(const std::string&) { return false; }

bool makeFifo(const std::string& path) { return ::mkfifo(path.c_str(), 0600) == 0; }

bool letEveryoneWrite(const std::string& path) { return ::chmod(path.c_str(), 0777) == 0; }

}  // namespace velmora::testing
