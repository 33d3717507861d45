#pragma once

// Event frames to the extension: the output writer over standard output and
// the output lock, which keeps every frame whole.

#include <functional>

#include "base/byte_stream.h"
#include "base/mutex.h"
#include "channel/events.h"

namespace velmora {

class OutputWriter final : public EventSender {
 public:
  explicit OutputWriter(ByteSink& sink) : sink_(sink) {}

  // Writes one frame, the length header and the JSON text, in one write.
  // Never reports a failure to its caller; after the first failed write
  // every later frame is dropped at once.
  void send(const Event& event) override EXCLUDES(mu_);

  // `handler` learns of the first failed write, once, on the thread that
  // sent, with no lock of the writer held.
  void onFailure(std::function<void(const Error&)> handler) EXCLUDES(mu_);

 private:
  ByteSink& sink_;
  // The output lock. A launch's send lock is taken before it, never after.
  Mutex mu_;
  bool failed_ GUARDED_BY(mu_) = false;
  std::function<void(const Error&)> failureHandler_ GUARDED_BY(mu_);
};

// The process-wide writer over standard output.
OutputWriter& standardOutputWriter();

}  // namespace velmora
