#pragma once

// The built helper started as a browser starts it: pipes on stdin and stdout,
// frames both ways. Events are read on a thread, so a test can wait for the
// next one with a bound instead of blocking forever on a helper that hangs.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/buffered_reader.h"
#include "channel/frame.h"
#include "platform/platform.h"

namespace velmora::testing {

using Environment = std::vector<std::pair<std::string, std::string>>;

// The built helper, started with pipes on its stdin and stdout; through a
// launcher when one is given (its program and arguments, the helper's path
// last), such as a shell that closes a descriptor first.
struct HelperPipes {
  std::unique_ptr<platform::Process> process;
  platform::File input;   // the helper's stdin
  platform::File output;  // the helper's stdout
};
HelperPipes startHelper(const Environment& environment, const std::string& workingDirectory = "",
                        const std::vector<std::string>& launcher = {});

// Reads frames until the output ends or `keep` returns false; every body goes
// to `keep`. A frame of any size is taken.
template <typename Keep>
void readEvents(platform::File& output, Keep&& keep) {
  BufferedReader input(output, 65536);
  for (;;) {
    auto body = readFrame(input, UINT32_MAX);
    if (!body || !keep(std::move(*body))) return;
  }
}

class HelperProcess {
 public:
  explicit HelperProcess(const Environment& environment, const std::string& workingDirectory = "",
                         const std::vector<std::string>& launcher = {});
  ~HelperProcess();
  HelperProcess(const HelperProcess&) = delete;
  HelperProcess& operator=(const HelperProcess&) = delete;

  // Writes one request frame with this body.
  void request(std::string_view body);
  // Writes bytes as they are: partial or malformed frames.
  void writeRaw(std::string_view bytes);
  // Ends the helper's standard input, as a disconnecting extension does.
  void closeInput();
  // Stops reading the helper's output and closes our end of it.
  void closeOutput();

  // The body of the next event; nullopt when the output ended or nothing came
  // within the bound.
  std::optional<std::string> nextEvent(std::chrono::seconds bound = std::chrono::seconds(30));
  // The next event whose body starts with `prefix`, skipping others.
  std::optional<std::string> nextEventStartingWith(
      std::string_view prefix, std::chrono::seconds bound = std::chrono::seconds(30));
  // Whether the output has ended (after all its events were taken).
  bool outputEnded(std::chrono::seconds bound = std::chrono::seconds(30));

  // Waits for the helper to exit: no error for status 0.
  Result<void> wait();
  platform::Process& process() { return *process_; }

 private:
  void readFrames(platform::File output);

  platform::File input_;
  std::unique_ptr<platform::Process> process_;
  std::thread reader_;

  std::mutex mu_;
  std::condition_variable changed_;
  std::deque<std::string> events_;  // guarded by mu_
  bool ended_ = false;              // guarded by mu_
  bool stopReading_ = false;        // guarded by mu_
};

}  // namespace velmora::testing
