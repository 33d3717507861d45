#pragma once

// Event frames to the extension: the output writer over standard output, its
// 4096-byte buffer and the output lock, which keeps every frame whole.

#include <mutex>
#include <string_view>
#include <vector>

#include "channel/event.h"
#include "platform/platform.h"

namespace velmora {

class OutputWriter {
 public:
  explicit OutputWriter(platform::ByteSink& sink) : sink_(sink) { buffer_.reserve(kCapacity); }

  // Writes one frame: the length header, the JSON text, then a flush. Never
  // reports a failure; after the first failed write every later frame is
  // dropped at once.
  void send(const Event& event);

 private:
  static constexpr std::size_t kCapacity = 4096;

  void write(std::string_view data);  // with mu_ held
  void flush();                       // with mu_ held

  platform::ByteSink& sink_;
  std::mutex mu_;             // the output lock
  std::vector<char> buffer_;  // guarded by mu_
  bool failed_ = false;       // guarded by mu_
};

// The process-wide writer over standard output.
void send(const Event& event);

}  // namespace velmora
