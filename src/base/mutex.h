#pragma once

// std::mutex and its lock as clang's thread-safety analysis can follow them:
// libstdc++'s own carry no annotations.

#include <mutex>

#include "base/thread_annotations.h"

namespace velmora {

// Told, on the waiting thread, whenever a thread finds a mutex held and waits
// for it: how a test sees a thread blocked on a lock without waiting out a
// time in which it might not have got there.
class LockWaitObserver {
 public:
  virtual ~LockWaitObserver() = default;
  virtual void waiting() = 0;
};

class CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  explicit Mutex(LockWaitObserver* observer) : observer_(observer) {}
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock() ACQUIRE() {
    if (observer_ != nullptr) {
      if (mu_.try_lock()) return;
      observer_->waiting();
    }
    mu_.lock();
  }
  void unlock() RELEASE() { mu_.unlock(); }
  // For MutexLock, whose std::unique_lock condition variables wait with.
  std::mutex& native() RETURN_CAPABILITY(this) { return mu_; }

 private:
  std::mutex mu_;
  LockWaitObserver* const observer_ = nullptr;
};

// Holds the mutex from construction to destruction, unless unlocked between.
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mu) ACQUIRE(mu) : lock_(locked(mu), std::adopt_lock) {}
  ~MutexLock() RELEASE() {}
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  void lock() ACQUIRE() { lock_.lock(); }
  void unlock() RELEASE() { lock_.unlock(); }
  // What a condition variable (or Clock::waitUntil) waits with; a wait gives
  // it back held. A predicate that reads guarded data says REQUIRES(mutex).
  std::unique_lock<std::mutex>& forWaiting() { return lock_; }

 private:
  static std::mutex& locked(Mutex& mu) ACQUIRE(mu) {
    mu.lock();
    return mu.native();
  }

  std::unique_lock<std::mutex> lock_;
};

}  // namespace velmora
