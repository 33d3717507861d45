#pragma once

// std::mutex and its lock as clang's thread-safety analysis can follow them:
// libstdc++'s own carry no annotations.

#include <mutex>

#include "base/thread_annotations.h"

namespace velmora {

class CAPABILITY("mutex") Mutex {
 public:
  void lock() ACQUIRE() { mu_.lock(); }
  void unlock() RELEASE() { mu_.unlock(); }
  // For MutexLock, whose std::unique_lock condition variables wait with.
  std::mutex& native() RETURN_CAPABILITY(this) { return mu_; }

 private:
  std::mutex mu_;
};

// Holds the mutex from construction to destruction, unless unlocked between.
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mu) ACQUIRE(mu) : lock_(mu.native()) {}
  ~MutexLock() RELEASE() {}
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  void lock() ACQUIRE() { lock_.lock(); }
  void unlock() RELEASE() { lock_.unlock(); }
  // What a condition variable (or Clock::waitUntil) waits with; a wait gives
  // it back held. A predicate that reads guarded data says REQUIRES(mutex).
  std::unique_lock<std::mutex>& forWaiting() { return lock_; }

 private:
  std::unique_lock<std::mutex> lock_;
};

}  // namespace velmora
