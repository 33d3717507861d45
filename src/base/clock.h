#pragma once

// Time as the supervision logic sees it, so tests can move it by hand.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace velmora {

class Clock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  virtual ~Clock() = default;
  virtual TimePoint now() = 0;
  // Waits on `changed`, with `lock` held, until `done()` holds or this clock
  // reaches `deadline`; returns done().
  virtual bool waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& changed,
                         TimePoint deadline, const std::function<bool()>& done) = 0;
};

// The steady clock of the system.
class SteadyClock final : public Clock {
 public:
  TimePoint now() override { return std::chrono::steady_clock::now(); }
  bool waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& changed,
                 TimePoint deadline, const std::function<bool()>& done) override {
    return changed.wait_until(lock, deadline, done);
  }
};

}  // namespace velmora
