#pragma once

// Event frames to the extension: the output writer over standard output and
// the output lock, which keeps every frame whole and every write in the order
// of sending.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "base/byte_stream.h"
#include "base/mutex.h"
#include "base/write_batch.h"
#include "channel/events.h"

namespace velmora {

class OutputWriter final : public EventSender {
 public:
  // Held frames are written once this many bytes wait.
  static constexpr std::size_t kHeldBound = 64 * 1024;

  explicit OutputWriter(ByteSink& sink) : sink_(sink), holding_(*this) {}

  // Writes the frames held, if any, and this one, the length header and the
  // JSON text, in one write. Never reports a failure to its caller; after the
  // first failed write every later frame is dropped at once.
  void send(const Event& event) override EXCLUDES(mu_);

  // Keeps the frame behind those held, to be written with them by the next
  // send() or writeHeld(), or at once when they reach kHeldBound. For a
  // thread with more replies to come that writes them in one go.
  void hold(const Event& event) EXCLUDES(mu_);
  // Writes the frames held, if any, in one write.
  void writeHeld() EXCLUDES(mu_);
  // A sender whose send() is hold().
  EventSender& holding() { return holding_; }

  // `handler` learns of the first failed write, once, on the thread that
  // wrote, with no lock of the writer held.
  void onFailure(std::function<void(const Error&)> handler) EXCLUDES(mu_);

 private:
  class Holding final : public EventSender {
   public:
    explicit Holding(OutputWriter& writer) : writer_(writer) {}
    void send(const Event& event) override { writer_.hold(event); }

   private:
    OutputWriter& writer_;
  };

  void add(std::string_view frame, WriteBatch::When when) EXCLUDES(mu_);

  ByteSink& sink_;
  Holding holding_;
  // The output lock. A launch's send lock is taken before it, never after.
  Mutex mu_;
  bool failed_ GUARDED_BY(mu_) = false;
  WriteBatch held_ GUARDED_BY(mu_){kHeldBound};
  std::function<void(const Error&)> failureHandler_ GUARDED_BY(mu_);
};

// The process-wide writer over standard output.
OutputWriter& standardOutputWriter();

}  // namespace velmora
