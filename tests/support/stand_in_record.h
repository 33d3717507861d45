#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace velmora::testing {

// How the Tor stand-in was started, as its `record` command wrote it down.
struct StandInRecord {
  std::vector<std::string> args;
  std::string cwd;
  std::int64_t pid = 0;
  std::map<int, std::string> descriptors;        // POSIX: fd -> link target
  std::map<std::string, std::string> stdHandles;  // Windows: stdin/stdout/stderr -> type
};

StandInRecord parseRecord(const std::string& text);

}  // namespace velmora::testing
