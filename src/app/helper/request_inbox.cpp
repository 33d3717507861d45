#include "app/helper/request_inbox.h"

namespace velmora {

void RequestInbox::postRead(RequestRead read) {
  MutexLock lock(mu_);
  changed_.wait(lock.forWaiting(), [&]() REQUIRES(mu_) { return !read_.has_value(); });
  read_ = std::move(read);
  changed_.notify_all();
}

void RequestInbox::postOutputFailure(const Error& error) {
  MutexLock lock(mu_);
  if (!outputFailure_) outputFailure_ = error;
  changed_.notify_all();
}

RequestInbox::Message RequestInbox::take() {
  MutexLock lock(mu_);
  changed_.wait(lock.forWaiting(), [&]() REQUIRES(mu_) {
    return read_.has_value() || (outputFailure_.has_value() && !outputFailureTaken_);
  });
  if (outputFailure_ && !outputFailureTaken_) {
    outputFailureTaken_ = true;
    return {.read = std::nullopt, .outputFailure = outputFailure_};
  }
  Message message{.read = std::move(read_), .outputFailure = std::nullopt};
  read_.reset();
  changed_.notify_all();
  return message;
}

}  // namespace velmora
