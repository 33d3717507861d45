#include <windows.h>
#include <psapi.h>

#include "soak_platform.h"

namespace velmora::testing {
namespace {

HANDLE handleOf(const platform::File& file) {
  return reinterpret_cast<HANDLE>(file.nativeHandle());
}

PROCESS_MEMORY_COUNTERS counters(std::int64_t pid) {
  PROCESS_MEMORY_COUNTERS c{};
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_VM_READ, FALSE,
                               static_cast<DWORD>(pid));
  if (process == nullptr) return c;
  if (!GetProcessMemoryInfo(process, &c, sizeof c)) c = {};
  CloseHandle(process);
  return c;
}

}  // namespace

// Every Tor start costs a Wine process start (about 0.4 s), hence fewer cycles.
SoakScale soakScale() {
  // Under Wine a launch alone (its three threads and their stacks, its pipe)
  // adds 3 to 4 MiB to the working set, whatever Tor writes.
  return {.startStopCycles = 100,
          .floodBytes = 8u << 20,
          .pipelinedRequests = 100000,
          .floodPeakSlack = 6 << 20};
}

std::int64_t residentBytes(std::int64_t pid) {
  const auto c = counters(pid);
  return c.cb == 0 ? -1 : static_cast<std::int64_t>(c.WorkingSetSize);
}

std::int64_t peakResidentBytes(std::int64_t pid) {
  const auto c = counters(pid);
  return c.cb == 0 ? -1 : static_cast<std::int64_t>(c.PeakWorkingSetSize);
}

std::size_t unreadBytes(const platform::File& readEnd) {
  DWORD available = 0;
  return PeekNamedPipe(handleOf(readEnd), nullptr, 0, nullptr, &available, nullptr) ? available : 0;
}

std::size_t pipeCapacity(const platform::File& readEnd) {
  DWORD out = 0;
  DWORD in = 0;
  return GetNamedPipeInfo(handleOf(readEnd), nullptr, &out, &in, nullptr) ? std::max(in, out) : 0;
}

}  // namespace velmora::testing
