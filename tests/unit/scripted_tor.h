#pragma once

// The seams of TorManager acted out by a test: a launcher whose Tor
// processes write what the test gives them and end when the test says, a
// clock that moves only when the test moves it, and a recorder of events.
// Every wait is on a condition with a generous real-time bound, so a fault
// fails the test instead of hanging it.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "channel/events.h"
#include "tor/tor_launcher.h"

namespace velmora::testing {

inline constexpr auto kBound = std::chrono::seconds(30);

// One scripted Tor, as the test holds it.
class TorScript {
 public:
  void write(const std::string& text) {
    std::lock_guard lock(mu_);
    pending_ += text;
    changed_.notify_all();
  }
  void endOutput() {
    std::lock_guard lock(mu_);
    outputEnded_ = true;
    changed_.notify_all();
  }
  void exit(Result<void> status) {
    std::lock_guard lock(mu_);
    exit_ = std::move(status);
    changed_.notify_all();
  }
  // Tor's end as a terminated process shows it.
  void endAsTerminated() {
    endOutput();
    exit(fail("signal: killed"));
  }

  // Until the reader took everything written and asks for more: every line
  // written so far has been handled.
  bool waitUntilRead() {
    return waitFor([&] { return pending_.empty() && readerWaiting_; });
  }
  // Until the launch has let the process go (its tasks have all ended).
  bool waitUntilReleased() {
    return waitFor([&] { return released_; });
  }
  int terminations() {
    std::lock_guard lock(mu_);
    return terminations_;
  }
  bool waitUntilTerminated() {
    return waitFor([&] { return terminations_ > 0; });
  }
  // How Tor takes a request to shut down: by default it exits with status 0
  // (its output stays open until the test ends it); it may ignore the
  // request, or the request may fail to reach it.
  enum class OnShutdown { exit, ignore, unreachable };
  void onShutdown(OnShutdown how) {
    std::lock_guard lock(mu_);
    onShutdown_ = how;
  }
  // Until Tor has been asked to shut down `count` times in all.
  bool waitUntilAskedToShutDown(int count = 1) {
    return waitFor([&] { return shutdownRequests_ >= count; });
  }
  int shutdownRequests() {
    std::lock_guard lock(mu_);
    return shutdownRequests_;
  }

  // The process side.
  Result<std::size_t> read(std::span<char> buffer) {
    std::unique_lock lock(mu_);
    readerWaiting_ = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return !pending_.empty() || outputEnded_; });
    readerWaiting_ = false;
    const std::size_t n = std::min(buffer.size(), pending_.size());
    std::memcpy(buffer.data(), pending_.data(), n);
    pending_.erase(0, n);
    return n;
  }
  Result<void> waitForExit() {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [&] { return exit_.has_value(); });
    return *exit_;
  }
  void terminated() {
    std::lock_guard lock(mu_);
    ++terminations_;
    changed_.notify_all();
  }
  Result<void> askedToShutDown(const std::string& cookiePath) {
    std::lock_guard lock(mu_);
    ++shutdownRequests_;
    shutdownCookie_ = cookiePath;
    changed_.notify_all();
    if (onShutdown_ == OnShutdown::unreachable) return fail("dial tcp 127.0.0.1:9151: refused");
    if (onShutdown_ == OnShutdown::exit && !exit_) exit_ = Result<void>{};
    return {};
  }
  std::string shutdownCookie() {
    std::lock_guard lock(mu_);
    return shutdownCookie_;
  }
  void release() {
    std::lock_guard lock(mu_);
    released_ = true;
    changed_.notify_all();
  }

  // Tor's control port for events. By default each subscription succeeds at
  // once and the connection stays quiet until Tor exits.
  void failSubscriptions(int count, const std::string& reason) {
    std::lock_guard lock(mu_);
    failingSubscriptions_ = count;
    subscriptionFailure_ = reason;
  }
  // Until `count` subscriptions have been attempted in all.
  bool waitUntilSubscribing(int count = 1) {
    return waitFor([&] { return subscriptionAttempts_ >= count; });
  }
  int subscriptionAttempts() {
    std::lock_guard lock(mu_);
    return subscriptionAttempts_;
  }
  // Sends an event, or a broken line (an error), on the subscription.
  void emit(Result<ControlEvent> event) {
    std::lock_guard lock(mu_);
    events_.push_back(std::move(event));
    changed_.notify_all();
  }
  // Until the watcher took every event emitted and waits for the next.
  bool waitUntilEventsTaken() {
    return waitFor([&] { return events_.empty() && eventReaderWaiting_; });
  }

  // The process side.
  Result<void> subscribing() {
    std::lock_guard lock(mu_);
    ++subscriptionAttempts_;
    changed_.notify_all();
    if (failingSubscriptions_ == 0) return {};
    --failingSubscriptions_;
    return fail(subscriptionFailure_);
  }
  Result<std::optional<ControlEvent>> nextEvent() {
    std::unique_lock lock(mu_);
    eventReaderWaiting_ = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return !events_.empty() || exit_.has_value(); });
    eventReaderWaiting_ = false;
    if (events_.empty()) return std::nullopt;
    Result<ControlEvent> event = std::move(events_.front());
    events_.pop_front();
    if (!event) return std::unexpected(event.error());
    return *event;
  }

 private:
  template <typename Predicate>
  bool waitFor(Predicate&& predicate) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, kBound, predicate);
  }

  std::mutex mu_;
  std::condition_variable changed_;
  std::string pending_;
  bool outputEnded_ = false;
  bool readerWaiting_ = false;
  std::optional<Result<void>> exit_;
  int terminations_ = 0;
  OnShutdown onShutdown_ = OnShutdown::exit;
  int shutdownRequests_ = 0;
  std::string shutdownCookie_;
  bool released_ = false;
  int subscriptionAttempts_ = 0;
  int failingSubscriptions_ = 0;
  std::string subscriptionFailure_;
  std::deque<Result<ControlEvent>> events_;
  bool eventReaderWaiting_ = false;
};

class ScriptedSubscription final : public EventSubscription {
 public:
  explicit ScriptedSubscription(std::shared_ptr<TorScript> script) : script_(std::move(script)) {}
  Result<std::optional<ControlEvent>> next() override { return script_->nextEvent(); }

 private:
  const std::shared_ptr<TorScript> script_;
};

class ScriptedProcess final : public TorProcess {
 public:
  ScriptedProcess(std::int64_t pid, std::shared_ptr<TorScript> script)
      : pid_(pid), script_(std::move(script)) {}
  ~ScriptedProcess() override { script_->release(); }

  std::int64_t pid() const override { return pid_; }
  Result<std::size_t> readOutput(std::span<char> buffer) override { return script_->read(buffer); }
  void closeOutput() override {}
  Result<void> wait() override { return script_->waitForExit(); }
  Result<void> askToShutDown(const std::string& cookiePath, std::chrono::milliseconds) override {
    return script_->askedToShutDown(cookiePath);
  }
  Result<std::unique_ptr<EventSubscription>> subscribeToEvents(const std::string&,
                                                               std::chrono::milliseconds) override {
    if (auto subscribed = script_->subscribing(); !subscribed) {
      return std::unexpected(subscribed.error());
    }
    return std::make_unique<ScriptedSubscription>(script_);
  }
  Result<void> terminate() override {
    script_->terminated();
    return {};
  }

 private:
  const std::int64_t pid_;
  const std::shared_ptr<TorScript> script_;
};

class ScriptedLauncher final : public TorLauncher {
 public:
  struct Start {
    std::string program;
    SlotFiles files;
    std::string bundleDir;
    NetworkSettings network;
  };

  std::optional<Error> startFailure;  // the next start fails with it
  std::string torVersion = "0.4.8.10";
  int failingSubscriptions = 0;  // each new Tor refuses that many, as a closed port does

  // Launch n (from 0): pid 1000 + n, SOCKS port 9150 + 2n, control port one above.
  static std::int64_t socksPortOf(int n) { return 9150 + 2 * n; }

  Result<StartedTor> start(const std::string& program, const SlotFiles& files,
                           const std::string& bundleDir, const NetworkSettings& network) override {
    starts.push_back({program, files, bundleDir, network});
    if (startFailure) return std::unexpected(*std::exchange(startFailure, std::nullopt));
    const int n = static_cast<int>(scripts.size());
    scripts.push_back(std::make_shared<TorScript>());
    scripts.back()->failSubscriptions(
        failingSubscriptions,
        "dial tcp 127.0.0.1:" + std::to_string(socksPortOf(n) + 1) + ": refused");
    return StartedTor{std::make_unique<ScriptedProcess>(1000 + n, scripts.back()), socksPortOf(n),
                      socksPortOf(n) + 1};
  }
  std::string version(const std::string& program, std::chrono::milliseconds limit) override {
    versionAsked.emplace_back(program, limit);
    return torVersion;
  }

  std::vector<Start> starts;
  std::vector<std::shared_ptr<TorScript>> scripts;
  std::vector<std::pair<std::string, std::chrono::milliseconds>> versionAsked;
};

// Time moves only by advance(), from TimePoint{}. A test waits with
// sleepingUntil() until a task asleep on it has seen the latest time and gone
// back to sleep.
class ManualClock final : public Clock {
 public:
  TimePoint now() override {
    std::lock_guard lock(mu_);
    return now_;
  }
  bool waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& changed,
                 TimePoint deadline, const std::function<bool()>& done) override {
    auto sleeper = enter(lock.mutex(), &changed, deadline);
    bool result = false;
    changed.wait(lock, [&] {
      result = done();
      return result || sawDeadline(*sleeper, deadline);
    });
    leave(sleeper);
    return result;
  }

  void advance(std::chrono::milliseconds by) {
    std::vector<Sleeper> sleepers;
    {
      std::lock_guard lock(mu_);
      now_ += by;
      ++generation_;
      sleepers.assign(sleepers_.begin(), sleepers_.end());
    }
    // Under each sleeper's own lock, so the wake-up cannot slip in between
    // its check and its wait.
    for (const Sleeper& s : sleepers) {
      std::lock_guard lock(*s.mu);
      s.changed->notify_all();
    }
  }

  // Until no task sleeps until `deadline` any more: it has woken and gone on.
  bool noneSleepingUntil(TimePoint deadline) {
    std::unique_lock lock(mu_);
    return caughtUp_.wait_for(lock, kBound, [&] {
      return std::none_of(sleepers_.begin(), sleepers_.end(),
                          [&](const Sleeper& s) { return s.deadline == deadline; });
    });
  }

  // Until `count` tasks sleep until `deadline`, having seen the latest time.
  bool sleepingUntil(TimePoint deadline, std::ptrdiff_t count = 1) {
    std::unique_lock lock(mu_);
    return caughtUp_.wait_for(lock, kBound, [&] {
      return std::count_if(sleepers_.begin(), sleepers_.end(), [&](const Sleeper& s) {
               return s.deadline == deadline && s.seen == generation_;
             }) >= count;
    });
  }

 private:
  struct Sleeper {
    std::mutex* mu;
    std::condition_variable* changed;
    TimePoint deadline;
    long seen = -1;
  };

  std::list<Sleeper>::iterator enter(std::mutex* mu, std::condition_variable* changed,
                                     TimePoint deadline) {
    std::lock_guard lock(mu_);
    return sleepers_.insert(sleepers_.end(), Sleeper{mu, changed, deadline});
  }
  void leave(std::list<Sleeper>::iterator sleeper) {
    std::lock_guard lock(mu_);
    sleepers_.erase(sleeper);
    caughtUp_.notify_all();
  }
  bool sawDeadline(Sleeper& sleeper, TimePoint deadline) {
    std::lock_guard lock(mu_);
    if (now_ >= deadline) return true;
    sleeper.seen = generation_;
    caughtUp_.notify_all();
    return false;
  }

  std::mutex mu_;
  std::condition_variable caughtUp_;
  TimePoint now_{};
  long generation_ = 0;
  std::list<Sleeper> sleepers_;
};

// Records every event as its JSON text.
class EventRecorder final : public EventSender {
 public:
  void send(const Event& event) override {
    std::lock_guard lock(mu_);
    events_.push_back(encodeEvent(event));
    changed_.notify_all();
  }
  // The next event not yet taken; nullopt when none comes within the bound.
  std::optional<std::string> next() {
    std::unique_lock lock(mu_);
    if (!changed_.wait_for(lock, kBound, [&] { return !events_.empty(); })) return std::nullopt;
    std::string event = std::move(events_.front());
    events_.pop_front();
    return event;
  }
  // Until `event` has been sent; false when it was not within `bound`.
  bool waitUntilSent(const std::string& event, std::chrono::milliseconds bound) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, bound, [&] {
      return std::find(events_.begin(), events_.end(), event) != events_.end();
    });
  }
  // The events sent and not yet taken, at this moment, taken now.
  std::vector<std::string> takeAll() {
    std::lock_guard lock(mu_);
    std::vector<std::string> all(events_.begin(), events_.end());
    events_.clear();
    return all;
  }
  // The events sent and not yet taken, at this moment.
  std::vector<std::string> untaken() {
    std::lock_guard lock(mu_);
    return {events_.begin(), events_.end()};
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  std::deque<std::string> events_;
};

}  // namespace velmora::testing
