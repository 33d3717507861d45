#pragma once

// What an automatic start's tries send passes through one gate: the
// extension gets each try's progress, problems and verdict, its ready, but
// not a failed try's error (the tries end with one error of their own). The
// tries read what each try came to from the gate, and a stop closes it: once
// close() returns, nothing of the tries reaches the extension any more.

#include <condition_variable>
#include <optional>
#include <string>

#include "base/mutex.h"
#include "base/thread_annotations.h"
#include "channel/events.h"

namespace velmora {

class TriesGate final : public EventSender {
 public:
  explicit TriesGate(EventSender& to) : to_(to) {}

  // From the launches, with their send lock held.
  void send(const Event& event) override EXCLUDES(mu_);
  // The tries' own events; false, sending nothing, once closed.
  bool sendOwn(const Event& event) EXCLUDES(mu_);
  void close() EXCLUDES(mu_);
  bool closed() EXCLUDES(mu_);

  struct Outcome {
    enum class Kind { ready, verdict, error, closed };
    Kind kind = Kind::closed;
    std::string verdict;  // "blocked", "offline" or "clock"
    std::string cause;    // the verdict's cause
    std::string message;  // the verdict's or the error's
  };
  // A new try begins: what the last one came to no longer counts.
  void beginTry() EXCLUDES(mu_);
  // Until the try is ready, has a verdict or an error, or the gate closes;
  // ready when it was, even if the gate closed after that.
  Outcome awaitOutcome() EXCLUDES(mu_);
  // The tries are over: from now on errors pass too (a ready Tor that ends).
  void endTries() EXCLUDES(mu_);
  // Until endTries().
  bool trying() EXCLUDES(mu_);

 private:
  EventSender& to_;
  Mutex mu_;  // held while forwarding, so close() waits for a send under way
  std::condition_variable changed_;
  bool closed_ GUARDED_BY(mu_) = false;
  bool trying_ GUARDED_BY(mu_) = true;
  std::optional<Outcome> outcome_ GUARDED_BY(mu_);
};

}  // namespace velmora
