#pragma once

// One launch of Tor and everything that belongs to it: the process, its
// ports, the progress it reported, the ready flag, Tor's recent lines, and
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
#include "tor/connection_watch.h"
#include "tor/event_subscription.h"
#include "tor/tor_launcher.h"

namespace velmora {

class Launch : public std::enable_shared_from_this<Launch> {
 public:
  struct Settings {
    EventSender* sender;
    std::shared_ptr<Clock> clock;
    // A launch that has not reported 100 % by then is given up.
    Clock::TimePoint deadline;
    // How long before the deadline the launch began; the time-out message names it.
    std::chrono::milliseconds timeout;
    // Tor's control cookie, for asking it to shut down.
    std::string cookiePath;
    // How long a Tor asked to shut down may take before it is terminated.
    std::chrono::milliseconds stopBound;
    // With bridges: each of Tor's lines is scrubbed (tor/line_scrubber.h)
    // before it is logged, kept or read for progress.
    bool scrubTorLines = false;
  };

  Launch(StartedTor tor, Settings settings);

  // Starts the waiter, the exit watcher, the output reader and the event
  // watcher; they wait for
  // settle() or abandon() before they do anything. An error when one of them
  // could not be started.
  Result<void> startTasks(const ThreadStarter& startThread);
  // The launch is recorded: its tasks go to work.
  void settle() EXCLUDES(mu_);
  // The launch is given up before it was recorded: its Tor is terminated
  // and its tasks end at once.
  void abandon() EXCLUDES(mu_);

  struct Snapshot {
    bool current;
    bool ready;              // only while current
    bool connected;          // ready, and Tor has not lost its way out since
    std::string lostReason;  // why not, once ready
    std::int64_t socksPort;
    std::int64_t controlPort;
    std::int64_t percent;
  };
  Snapshot snapshot() EXCLUDES(mu_);

  // Retires the launch, if it was still current, and has its exit watcher
  // end its Tor: cleanly, by force after the stop bound. Returns at once;
  // true when the launch was current.
  bool stop() EXCLUDES(sendMu_, mu_);

  // Waits until Tor has ended or the clock reaches `until`.
  void awaitEnd(Clock::TimePoint until) EXCLUDES(mu_);

 private:
  // Answers "is this launch still current?" for every retirement and send:
  // `change` runs, under the lock, only if it is. abandon() and snapshot()
  // read the flag themselves.
  template <typename Change>
  bool ifCurrent(Change&& change) EXCLUDES(mu_);
  // Ends this launch's turn to speak (false: it had ended already); the
  // caller holds the send lock, so nothing of the launch is sent after it.
  bool retire() REQUIRES(sendMu_) EXCLUDES(mu_);

  // False when the launch was abandoned.
  bool awaitSettled() EXCLUDES(mu_);
  void waitForExit() EXCLUDES(mu_);
  void readOutput() EXCLUDES(mu_);
  void handleLine(std::string_view line) EXCLUDES(sendMu_, mu_);
  // Sends Tor's progress, and at 100 % the ready event; a report that goes
  // back, past 100 or comes after ready changes and sends nothing.
  void reportProgress(const BootstrapProgress& progress) EXCLUDES(sendMu_, mu_);
  void watchExit() EXCLUDES(mu_);
  void timeOut() EXCLUDES(sendMu_, mu_);
  // Asks Tor to shut down; terminates it if that fails or it has not ended
  // by the stop bound.
  void endTor() EXCLUDES(mu_);
  void reportExit(const Result<void>& exit) EXCLUDES(sendMu_, mu_);

  // The event watcher: holds a control connection for Tor's events while
  // Tor runs and reports a ready Tor's loss of its way out, and its return.
  void watchEvents() EXCLUDES(sendMu_, mu_);
  // Tries until Tor's control port takes the subscription, within a bound;
  // null when it did not, or the launch ended first.
  std::unique_ptr<EventSubscription> subscribe() EXCLUDES(sendMu_, mu_);
  void takeEvent(const ControlEvent& event) EXCLUDES(sendMu_, mu_);
  // Logs `message` while the launch is current.
  void logIfCurrent(const std::string& message) EXCLUDES(sendMu_, mu_);

  const std::shared_ptr<TorProcess> process_;
  const std::int64_t socksPort_;
  const std::int64_t controlPort_;
  const Settings settings_;

  // The send lock, taken before mu_ when both are needed. Unlike mu_ it is
  // held across a send of the launch's tasks, and every retirement (stop,
  // time-out, exit) takes it too: once stop() returns, no send of this launch
  // is under way and none can start, so nothing of it follows the `stopped`
  // that the stop command sends next.
  Mutex sendMu_;
  // The lock of the launch; nothing is sent, logged or terminated under it.
  Mutex mu_ ACQUIRED_AFTER(sendMu_);
  std::condition_variable changed_;  // ready, output end, exit
  bool settled_ GUARDED_BY(mu_) = false;
  bool abandoned_ GUARDED_BY(mu_) = false;
  bool current_ GUARDED_BY(mu_) = true;
  bool endRequested_ GUARDED_BY(mu_) = false;  // stop() asks the exit watcher
  std::int64_t percent_ GUARDED_BY(mu_) = 0;
  bool ready_ GUARDED_BY(mu_) = false;
  bool outputEnded_ GUARDED_BY(mu_) = false;
  std::optional<Result<void>> exit_ GUARDED_BY(mu_);  // set once by the waiter
  std::deque<std::string> recent_ GUARDED_BY(mu_);    // the newest five lines
  ConnectionWatch connection_ GUARDED_BY(mu_);        // judges only once ready
};

}  // namespace velmora
