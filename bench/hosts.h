#pragma once

// The hosts under measurement, started as a browser starts a native host:
// pipes on stdin and stdout, frames both ways.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/buffered_reader.h"
#include "platform/child_process.h"
#include "platform/file.h"

namespace velmora::bench {

struct Host {
  std::string name;
  std::string program;
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::string>> environment;
};

// The helper with a private state directory and a bundle whose Tor is
// clock_tor; the C floor; the Python host.
struct Hosts {
  Host floor;
  Host helper;
  Host python;
};
Hosts makeHosts(const std::string& scratchDir);

class RunningHost {
 public:
  explicit RunningHost(const Host& host);
  std::int64_t pid() const { return process_->pid(); }
  platform::File& input() { return input_; }
  // The body of the next frame; nullopt at the end of the output.
  std::optional<std::string> nextFrame();
  // Ends the input and waits for the exit.
  void finish();

 private:
  platform::File input_;
  platform::File output_;
  BufferedReader reader_{output_, 1 << 16};
  std::unique_ptr<platform::Process> process_;
};

// VmHWM (peak) or VmRSS of /proc/<pid>/status, in KiB.
std::int64_t statusKib(std::int64_t pid, const std::string& field);

}  // namespace velmora::bench
