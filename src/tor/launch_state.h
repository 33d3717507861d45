#pragma once

// What the tasks of one launch share: the process, the ready signal, the exit
// result, and the recent lines of Tor's output.

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/error.h"
#include "platform/platform.h"

namespace velmora {

struct LaunchState {
  explicit LaunchState(std::shared_ptr<platform::Process> p) : process(std::move(p)) {}

  const std::shared_ptr<platform::Process> process;

  // The exit watcher waits on `changed` for the first of: the ready signal,
  // the exit result, the deadline; and then for the end of the output.
  std::mutex signalMu;
  std::condition_variable changed;
  // The output reader and the exit watcher start work once the launch is
  // recorded, and end at once when it was given up before that.
  bool recorded = false;                   // guarded by signalMu
  bool abandoned = false;                  // guarded by signalMu
  bool readyFired = false;                 // guarded by signalMu
  bool outputEnded = false;                // guarded by signalMu
  std::optional<Result<void>> exitResult;  // guarded by signalMu; set once by the waiter

  // Sets recorded (true) or abandoned (false) and wakes the tasks; false
  // from awaitRecord() means the launch was given up.
  void settle(bool wasRecorded) {
    std::lock_guard lock(signalMu);
    (wasRecorded ? recorded : abandoned) = true;
    changed.notify_all();
  }
  bool awaitRecord() {
    std::unique_lock lock(signalMu);
    changed.wait(lock, [&] { return recorded || abandoned; });
    return recorded;
  }

  std::mutex linesMu;               // the lines lock
  std::deque<std::string> recent;   // guarded by linesMu; the newest five lines
};

}  // namespace velmora
