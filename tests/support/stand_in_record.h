#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "fixture.h"

namespace velmora::testing {

// How the Tor stand-in was started, as its `record` command wrote it down.
struct StandInRecord {
  std::vector<std::string> args;
  std::string cwd;
  std::int64_t pid = 0;
  std::map<int, std::string> descriptors;         // POSIX: fd -> link target
  std::map<std::string, std::string> stdHandles;  // Windows: stdin/stdout/stderr -> type
};

StandInRecord parseRecord(const std::string& text);

// The record the stand-in wrote at `name` in the fixture, read once it is
// whole (a whole record ends with its cwd line); with an empty cwd if none
// came in time. The stand-in renames a finished record into place, yet under
// Wine a read just after that has come back empty.
StandInRecord waitForRecord(const Fixture& fixture, const std::string& name = "record");

}  // namespace velmora::testing
