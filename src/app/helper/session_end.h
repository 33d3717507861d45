#pragma once

// Why the helper ends, and when Tor has been seen to. The first cause that
// any thread posts wins: the input ended or a frame could not be read (the
// request reader), a frame could not be written (whichever thread sent), or
// the system asked the helper to end (its watcher). The main thread waits for
// it, ends Tor and marks that, which the system's request waits for.

#include <chrono>
#include <condition_variable>
#include <optional>
#include <string>

#include "base/mutex.h"

namespace velmora {

struct EndCause {
  enum class Kind { inputEnded, unreadableFrame, outputFailed, endRequested };
  Kind kind;
  // The input's end and a bad frame come after requests that still deserve
  // their replies; a failed write or an end request leaves nobody to answer.
  bool endsInput() const { return kind == Kind::inputEnded || kind == Kind::unreadableFrame; }
  std::string detail;  // what failed, or the request's name; "" for inputEnded
};

class SessionEnd {
 public:
  // Only the first cause counts.
  void post(EndCause cause) EXCLUDES(mu_);
  bool posted() EXCLUDES(mu_);
  // Whether requests not run yet are to be dropped: the cause does not end the input.
  bool dropsRequests() EXCLUDES(mu_);
  EndCause await() EXCLUDES(mu_);

  void markTorEnded() EXCLUDES(mu_);
  // Until markTorEnded() or the bound.
  void awaitTorEnded(std::chrono::milliseconds bound) EXCLUDES(mu_);

 private:
  Mutex mu_;
  std::condition_variable changed_;
  std::optional<EndCause> cause_ GUARDED_BY(mu_);
  bool torEnded_ GUARDED_BY(mu_) = false;
};

}  // namespace velmora
