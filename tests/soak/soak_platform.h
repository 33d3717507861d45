#pragma once

// What the soak tests need beyond os_probe.h: a process's resident memory,
// the bytes waiting in a pipe, and how far the long runs go on this system.

#include <cstddef>
#include <cstdint>

#include "platform/file.h"

namespace velmora::testing {

// The sanitizer runtimes keep freed memory in quarantine and shadow memory
// beside it, so resident memory says nothing about the helper there.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitizerRuntime = true;
#else
inline constexpr bool kSanitizerRuntime = false;
#endif

struct SoakScale {
  int startStopCycles;       // each starts a Tor process: slow under Wine
  std::uint64_t floodBytes;  // per flood
  int pipelinedRequests;
  // What the helper may add to its resident peak while a flood is read,
  // well below floodBytes so that keeping the flood would show.
  std::int64_t floodPeakSlack;
};
SoakScale soakScale();

// Resident memory of the process now and at its peak, in bytes; -1 when unknown.
std::int64_t residentBytes(std::int64_t pid);
std::int64_t peakResidentBytes(std::int64_t pid);

// Bytes written into the pipe and not yet read, seen from its read end, and
// how many it holds before a writer blocks.
std::size_t unreadBytes(const platform::File& readEnd);
std::size_t pipeCapacity(const platform::File& readEnd);
// Whether a pipe of small frames is full: its writer blocks with a little
// room left (Linux fills its 16 pages one write at a time and leaves each
// page's tail free), so a sixteenth of the capacity counts as full.
inline bool pipeFull(const platform::File& readEnd) {
  const std::size_t capacity = pipeCapacity(readEnd);
  return capacity > 0 && unreadBytes(readEnd) + capacity / 16 >= capacity;
}

}  // namespace velmora::testing
