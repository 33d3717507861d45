#pragma once

// The helper started as HelperProcess starts it, but with its output in the
// test's hands: nothing is read until startReading(), so the output pipe can
// fill, and the read end can be closed while events wait in it.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "helper_process.h"
#include "platform/platform.h"

namespace velmora::testing {

class PipeClient {
 public:
  explicit PipeClient(const Environment& environment);
  ~PipeClient();
  PipeClient(const PipeClient&) = delete;
  PipeClient& operator=(const PipeClient&) = delete;

  std::int64_t pid() const { return process_->pid(); }
  platform::File& input() { return input_; }
  const platform::File& output() const { return output_; }

  // Reads frames on a thread from now on, keeping every body in order.
  void startReading();
  // Closes the read end; only before startReading().
  void closeOutput() { output_.close(); }
  // Waits until `count` events arrived or the output ended; false after `bound`.
  bool waitForEvents(std::size_t count, std::chrono::seconds bound);
  std::vector<std::string> events();

  void closeInput() { input_.close(); }
  Result<void> wait() { return process_->wait(); }

 private:
  void readFrames();

  platform::File input_;
  platform::File output_;
  std::unique_ptr<platform::Process> process_;
  std::thread reader_;

  std::mutex mu_;
  std::condition_variable changed_;
  std::vector<std::string> events_;  // guarded by mu_
  bool ended_ = false;               // guarded by mu_
};

}  // namespace velmora::testing
