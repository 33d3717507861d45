#pragma once

// One launch of Tor and everything that belongs to it: the process, its
// ports, the progress it reported, its phase, Tor's recent lines, and
// the tasks that read its output, watch for its end and hold a control
// connection for Tor's events (launch_events.cpp). A launch is current
// until it is retired (stopped, timed out, or ended); once retired it changes
// nothing and sends nothing, so a stopped launch never speaks for a newer one.
// A stopped or timed-out Tor is asked to shut down cleanly, so that it keeps
// its entry guards, and is terminated only if it has not ended after a bound.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/error.h"
#include "base/mutex.h"
#include "base/thread_annotations.h"
#include "base/thread_starter.h"
#include "channel/events.h"
#include "tor/bootstrap_line.h"
#include "tor/bootstrap_verdict.h"
#include "tor/connection_watch.h"
#include "tor/event_subscription.h"
#include "tor/tor_launcher.h"

namespace velmora {

// The error of a launch that was not ready within `timeout`.
std::string timeoutMessage(std::chrono::milliseconds timeout);

class Launch : public std::enable_shared_from_this<Launch> {
 public:
  struct Settings {
    EventSender* sender;
    // Set when the launch owns its sender (an automatic start's gate).
    std::shared_ptr<EventSender> senderOwner;
    std::shared_ptr<Clock> clock;
    // A launch that has not reported 100 % by then is given up.
    Clock::TimePoint deadline;
    // How long before the deadline the launch began; the time-out message names it.
    std::chrono::milliseconds timeout;
    // Tor's control cookie, for asking it to shut down.
    std::string cookiePath;
    // How long a Tor asked to shut down may take before it is terminated.
    std::chrono::milliseconds stopBound;
    // How long without progress, while Tor starts, counts as a block.
    std::chrono::milliseconds stallBound;
    // With bridges: each of Tor's lines is scrubbed (tor/line_scrubber.h)
    // before it is logged, kept or read for progress.
    bool scrubTorLines = false;
    // Tests: told when a thread waits for the send lock.
    LockWaitObserver* sendLockObserver = nullptr;
  };

  Launch(StartedTor tor, Settings settings);

  // Starts the waiter, the exit watcher, the output reader and the event
  // watcher; they wait for settle() or abandon() before they do anything. An error when one of them
  // could not be started.
  Result<void> startTasks(const ThreadStarter& startThread);
  // The launch is recorded: its tasks go to work.
  void settle() EXCLUDES(sendMu_);
  // The launch is given up before it was recorded: its Tor is terminated
  // and its tasks end at once.
  void abandon() EXCLUDES(sendMu_);

  struct Snapshot {
    bool current;
    bool ready;              // only while current
    bool connected;          // ready, and Tor has not lost its way out since
    std::string lostReason;  // why not, once ready
    std::int64_t socksPort;
    std::int64_t controlPort;
    std::int64_t percent;
  };
  Snapshot snapshot() EXCLUDES(sendMu_, mu_);

  // Retires the launch, if it was still current, and has its exit watcher
  // end its Tor: cleanly, by force after the stop bound. Returns at once;
  // true when the launch was current.
  bool stop() EXCLUDES(sendMu_, mu_);

  // Waits until Tor has ended or the clock reaches `until`.
  void awaitEnd(Clock::TimePoint until) EXCLUDES(sendMu_, mu_);

 private:
  // A launch only moves forward: pending to starting (settle()) or to
  // abandoned (abandon()); starting to ready (Tor reports 100 %); starting or
  // ready to retired (a stop, Tor's exit, or, while starting, the time-out).
  // It is current from pending to ready; abandoned and retired are final.
  enum class Phase { pending, abandoned, starting, ready, retired };
  // What the exit watcher acts on next.
  enum class Wake { exited, endRequested, deadline, stalled };

  // Moves `from` to `to` and wakes the waits; false, changing nothing, when
  // the launch is not in `from`.
  bool advance(Phase from, Phase to) REQUIRES(sendMu_);
  // Retires a current launch; false when it had been retired already.
  bool retire() REQUIRES(sendMu_);
  bool current() const REQUIRES(sendMu_);
  bool exited() REQUIRES(sendMu_) EXCLUDES(mu_);
  bool outputEnded() REQUIRES(sendMu_) EXCLUDES(mu_);
  // Changes data that a wait of the launch looks at, and wakes the waits.
  template <typename Change>
  void recordAndWake(Change&& change) EXCLUDES(sendMu_, mu_);

  // False when the launch was abandoned.
  bool awaitSettled() EXCLUDES(sendMu_);
  void waitForExit() EXCLUDES(sendMu_, mu_);
  void readOutput() EXCLUDES(sendMu_, mu_);
  void handleLine(std::string_view line) EXCLUDES(sendMu_, mu_);
  // Sends Tor's progress, and at 100 % the ready event; a report that goes
  // back, past 100 or comes after ready changes and sends nothing.
  void reportProgress(const BootstrapProgress& progress) EXCLUDES(sendMu_, mu_);
  void watchExit() EXCLUDES(sendMu_, mu_);
  // Waits until Tor has exited, a stop asks for its end (unless
  // `endingAlready`), or, while Tor starts, the deadline or the stall
  // deadline passes.
  Wake nextWake(MutexLock& sending, bool endingAlready) REQUIRES(sendMu_) EXCLUDES(mu_);
  // Retires the launch, still starting at its deadline, with the time-out error.
  void timeOut() REQUIRES(sendMu_);
  // Sends the verdict while Tor starts; what to log once the lock is let go
  // ("" for nothing).
  std::string tell(const std::optional<Verdict>& verdict) REQUIRES(sendMu_);
  // Tor's bootstrap report on its control port, while it starts.
  std::string takeBootstrapStatus(const BootstrapStatus& status) REQUIRES(sendMu_);
  // Asks Tor to shut down; terminates it if that fails or it has not ended
  // by the stop bound.
  void endTor() EXCLUDES(sendMu_, mu_);
  // Reports Tor's exit as unexpected, unless the launch was retired already.
  void reportExit() EXCLUDES(sendMu_, mu_);

  // The event watcher: holds a control connection for Tor's events while
  // Tor runs and reports a ready Tor's loss of its way out, and its return.
  void watchEvents() EXCLUDES(sendMu_, mu_);
  // Tries until Tor's control port takes the subscription, within a bound;
  // null when it did not, or the launch ended first.
  std::unique_ptr<EventSubscription> subscribe() EXCLUDES(sendMu_, mu_);
  void takeEvent(const ControlEvent& event) EXCLUDES(sendMu_, mu_);
  // Logs `message` if the launch is current.
  void logIfCurrent(const std::string& message) EXCLUDES(sendMu_, mu_);

  const std::shared_ptr<TorProcess> process_;
  const std::int64_t socksPort_;
  const std::int64_t controlPort_;
  const Settings settings_;

  // Locks. The send lock guards the phase and is held across every send of
  // the launch, so "still current?" and the send are one step: once stop()
  // returns, no send of this launch is under way and none can start, and
  // nothing of it follows the `stopped` that the stop command sends next.
  // Every wait of the launch waits with it, so that it can look at the phase.
  // Nestings, the only ones:
  //   - the send lock, then the output lock (inside sender->send), and after
  //     a failed write the lock of whoever the writer tells (the helper's
  //     session end, a leaf);
  //   - the send lock, then mu_, for a moment, to read or change data in the
  //     same step as the phase.
  // mu_ is a leaf: nothing is taken, sent, logged, waited for or terminated
  // under it. Under the send lock nothing is logged or terminated, and the
  // only wait is on changed_, which lets the lock go.
  Mutex sendMu_;
  Mutex mu_ ACQUIRED_AFTER(sendMu_);
  std::condition_variable changed_;  // waits with sendMu_
  Phase phase_ GUARDED_BY(sendMu_) = Phase::pending;
  // Judged and told in the same step as the phase, like every send.
  VerdictWatch verdict_ GUARDED_BY(sendMu_);

  // Data. Whatever a wait looks at (exit_, outputEnded_) is changed with
  // the send lock held too, so no wake-up is lost.
  std::int64_t percent_ GUARDED_BY(mu_) = 0;
  bool outputEnded_ GUARDED_BY(mu_) = false;
  std::optional<Result<void>> exit_ GUARDED_BY(mu_);  // set once by the waiter
  std::deque<std::string> recent_ GUARDED_BY(mu_);    // the newest five lines
  ConnectionWatch connection_ GUARDED_BY(mu_);        // judges only once ready
};

}  // namespace velmora
