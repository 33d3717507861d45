#include <fcntl.h>
#include <sys/ioctl.h>

#include <fstream>
#include <string>

#include "soak_platform.h"

namespace velmora::testing {
namespace {

// A "<field>: <n> kB" line of /proc/<pid>/status.
std::int64_t statusKilobytes(std::int64_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(field + ":")) return std::stoll(line.substr(field.size() + 1)) * 1024;
  }
  return -1;
}

int descriptor(const platform::File& file) { return static_cast<int>(file.nativeHandle()); }

}  // namespace

// Sanitizer builds look for races and misuse, which fewer cycles and smaller
// floods show as well; they run some ten times slower.
SoakScale soakScale() {
  // The helper's own buffers while flooded: a 4 KiB read buffer and one line
  // of at most 64 KiB; the rest of the slack is the launch's thread stacks.
  constexpr std::int64_t kSlack = 4 << 20;
  if (kSanitizerRuntime) {
    return {.startStopCycles = 200,
            .floodBytes = 8u << 20,
            .pipelinedRequests = 100000,
            .floodPeakSlack = kSlack};
  }
  return {.startStopCycles = 1000,
          .floodBytes = 32u << 20,
          .pipelinedRequests = 100000,
          .floodPeakSlack = kSlack};
}

std::int64_t residentBytes(std::int64_t pid) { return statusKilobytes(pid, "VmRSS"); }
std::int64_t peakResidentBytes(std::int64_t pid) { return statusKilobytes(pid, "VmHWM"); }

std::size_t unreadBytes(const platform::File& readEnd) {
  int n = 0;
  return ::ioctl(descriptor(readEnd), FIONREAD, &n) == 0 ? static_cast<std::size_t>(n) : 0;
}

std::size_t pipeCapacity(const platform::File& readEnd) {
  const int n = ::fcntl(descriptor(readEnd), F_GETPIPE_SZ);
  return n > 0 ? static_cast<std::size_t>(n) : 0;
}

}  // namespace velmora::testing
