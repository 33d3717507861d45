#include "app/helper/session_end.h"

namespace velmora {

void SessionEnd::post(EndCause cause) {
  MutexLock lock(mu_);
  if (cause_) return;
  cause_ = std::move(cause);
  changed_.notify_all();
}

bool SessionEnd::posted() {
  MutexLock lock(mu_);
  return cause_.has_value();
}

bool SessionEnd::dropsRequests() {
  MutexLock lock(mu_);
  return cause_.has_value() && !cause_->endsInput();
}

EndCause SessionEnd::await() {
  MutexLock lock(mu_);
  changed_.wait(lock.forWaiting(), [&]() REQUIRES(mu_) { return cause_.has_value(); });
  return *cause_;
}

void SessionEnd::markTorEnded() {
  MutexLock lock(mu_);
  torEnded_ = true;
  changed_.notify_all();
}

void SessionEnd::awaitTorEnded(std::chrono::milliseconds bound) {
  MutexLock lock(mu_);
  changed_.wait_for(lock.forWaiting(), bound, [&]() REQUIRES(mu_) { return torEnded_; });
}

}  // namespace velmora
