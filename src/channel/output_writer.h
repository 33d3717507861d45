#pragma once

// Event frames to the extension: the output writer over standard output and
// the output lock, which keeps every frame whole.

#include <functional>
#include <mutex>

#include "base/byte_stream.h"
#include "channel/events.h"

namespace velmora {

class OutputWriter final : public EventSender {
 public:
  explicit OutputWriter(ByteSink& sink) : sink_(sink) {}

  // Writes one frame, the length header and the JSON text, in one write.
  // Never reports a failure to its caller; after the first failed write
  // every later frame is dropped at once.
  void send(const Event& event) override;

  // `handler` learns of the first failed write, once, on the thread that
  // sent, with no lock of the writer held.
  void onFailure(std::function<void(const Error&)> handler);

 private:
  ByteSink& sink_;
  std::mutex mu_;        // the output lock
  bool failed_ = false;  // guarded by mu_
  std::function<void(const Error&)> failureHandler_;  // guarded by mu_
};

// The process-wide writer over standard output.
OutputWriter& standardOutputWriter();

}  // namespace velmora
