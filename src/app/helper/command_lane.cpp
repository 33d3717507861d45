#include "app/helper/command_lane.h"

namespace velmora {

Result<std::shared_ptr<CommandLane>> CommandLane::start(Run run, const ThreadStarter& startThread) {
  auto lane = std::make_shared<CommandLane>(std::move(run));
  if (auto started = startThread([lane] { lane->serve(); }); !started) {
    return std::unexpected(started.error());
  }
  return lane;
}

void CommandLane::hand(Request request) {
  MutexLock lock(mu_);
  changed_.wait(lock.forWaiting(), [&]() REQUIRES(mu_) { return waiting_.size() < kMaxWaiting; });
  waiting_.push_back(std::move(request));
  changed_.notify_all();
}

bool CommandLane::busy() {
  MutexLock lock(mu_);
  return running_ || !waiting_.empty();
}

bool CommandLane::awaitIdle(std::chrono::milliseconds bound) {
  MutexLock lock(mu_);
  return changed_.wait_for(lock.forWaiting(), bound,
                           [&]() REQUIRES(mu_) { return !running_ && waiting_.empty(); });
}

void CommandLane::serve() {
  MutexLock lock(mu_);
  for (;;) {
    changed_.wait(lock.forWaiting(), [&]() REQUIRES(mu_) { return !waiting_.empty(); });
    const Request request = std::move(waiting_.front());
    waiting_.pop_front();
    running_ = true;
    changed_.notify_all();
    lock.unlock();
    run_(request);
    lock.lock();
    running_ = false;
    changed_.notify_all();
  }
}

}  // namespace velmora
