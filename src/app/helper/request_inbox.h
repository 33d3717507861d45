#pragma once

// What the request loop waits for: the next request, read on a thread of its
// own, or the news that a frame could not be written (the browser has closed
// its end), posted by whichever thread was sending. Either can end the loop
// while the other side is still blocked.

#include <condition_variable>
#include <expected>
#include <optional>

#include "base/error.h"
#include "base/mutex.h"
#include "channel/frame_reader.h"

namespace velmora {

using RequestRead = std::expected<Request, ReadFailure>;

class RequestInbox {
 public:
  // Holds one read at a time: blocks until the loop has taken the one before.
  void postRead(RequestRead read) EXCLUDES(mu_);
  // Never blocks, so a send of the loop's own thread can post it too.
  void postOutputFailure(const Error& error) EXCLUDES(mu_);

  struct Message {
    std::optional<RequestRead> read;     // when a read came
    std::optional<Error> outputFailure;  // else this
  };
  // The output's failure comes first, once; else the next read.
  Message take() EXCLUDES(mu_);

 private:
  Mutex mu_;
  std::condition_variable changed_;
  std::optional<RequestRead> read_ GUARDED_BY(mu_);
  std::optional<Error> outputFailure_ GUARDED_BY(mu_);
  bool outputFailureTaken_ GUARDED_BY(mu_) = false;
};

}  // namespace velmora
