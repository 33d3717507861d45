#pragma once

// A thread of its own for a command that may wait long (on Tor, on a probe)
// and for the requests that come in behind it, in order: the request reader
// hands them over and reads on, so it sees the end of the input at once
// whatever runs. The reader runs the others itself while the lane is idle.
// The thread lives as long as the process, because a Tor started on it dies
// with it (Linux ties the parent-death signal to the thread).

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>

#include "base/error.h"
#include "base/mutex.h"
#include "base/thread_starter.h"
#include "channel/request.h"

namespace velmora {

class CommandLane : public std::enable_shared_from_this<CommandLane> {
 public:
  using Run = std::function<void(const Request&)>;

  // Requests that may wait on the lane; a reader with more waits for room.
  static constexpr std::size_t kMaxWaiting = 256;

  // The error when no thread could be started for it.
  static Result<std::shared_ptr<CommandLane>> start(Run run, const ThreadStarter& startThread);

  explicit CommandLane(Run run) : run_(std::move(run)) {}

  // Runs the request on the lane after those handed over before.
  void hand(Request request) EXCLUDES(mu_);
  // True while a request handed over has not finished.
  bool busy() EXCLUDES(mu_);
  // Until every request handed over has finished (true) or the bound passed.
  bool awaitIdle(std::chrono::milliseconds bound) EXCLUDES(mu_);

 private:
  [[noreturn]] void serve() EXCLUDES(mu_);

  const Run run_;
  Mutex mu_;
  std::condition_variable changed_;
  std::deque<Request> waiting_ GUARDED_BY(mu_);
  bool running_ GUARDED_BY(mu_) = false;
};

}  // namespace velmora
