#include "tor/launch.h"

#include "base/duration_text.h"
#include "base/log.h"
#include "tor/bootstrap_line.h"
#include "tor/line_scrubber.h"
#include "tor/line_splitter.h"

namespace velmora {
namespace {

constexpr std::size_t kRecentLines = 5;
// How long the exit watcher lets the output reader catch up with the last
// lines Tor wrote before it reports the exit.
constexpr auto kOutputGrace = std::chrono::seconds(1);

}  // namespace

std::string timeoutMessage(std::chrono::milliseconds timeout) {
  return "Tor could not connect to the Tor network within " + durationInWords(timeout) +
         ". Your network may block Tor.";
}

Launch::Launch(StartedTor tor, Settings settings)
    : process_(std::move(tor.process)),
      socksPort_(tor.socksPort),
      controlPort_(tor.controlPort),
      settings_(std::move(settings)),
      sendMu_(settings_.sendLockObserver),
      verdict_(settings_.clock->now(), settings_.stallBound) {}

Result<void> Launch::startTasks(const ThreadStarter& startThread) {
  auto self = shared_from_this();
  if (auto started = startThread([self] { self->waitForExit(); }); !started) return started;
  if (auto started = startThread([self] { self->watchExit(); }); !started) return started;
  if (auto started = startThread([self] { self->readOutput(); }); !started) return started;
  return startThread([self] { self->watchEvents(); });
}

void Launch::settle() {
  MutexLock sending(sendMu_);
  advance(Phase::pending, Phase::starting);
}

void Launch::abandon() {
  {
    MutexLock sending(sendMu_);
    advance(Phase::pending, Phase::abandoned);
  }
  (void)process_->terminate();  // it fails only for a Tor that has ended already
}

bool Launch::advance(Phase from, Phase to) {
  if (phase_ != from) return false;
  phase_ = to;
  changed_.notify_all();
  return true;
}

bool Launch::current() const {
  return phase_ == Phase::pending || phase_ == Phase::starting || phase_ == Phase::ready;
}

bool Launch::retire() { return current() && advance(phase_, Phase::retired); }

bool Launch::exited() {
  MutexLock lock(mu_);
  return exit_.has_value();
}

bool Launch::outputEnded() {
  MutexLock lock(mu_);
  return outputEnded_;
}

template <typename Change>
void Launch::recordAndWake(Change&& change) {
  MutexLock sending(sendMu_);
  {
    MutexLock lock(mu_);
    change();
  }
  changed_.notify_all();
}

bool Launch::awaitSettled() {
  MutexLock sending(sendMu_);
  changed_.wait(sending.forWaiting(),
                [&]() REQUIRES(sendMu_) { return phase_ != Phase::pending; });
  return phase_ != Phase::abandoned;
}

void Launch::waitForExit() {
  Result<void> exit = process_->wait();
  recordAndWake([&]() REQUIRES(mu_) { exit_ = std::move(exit); });
}

Launch::Snapshot Launch::snapshot() {
  MutexLock sending(sendMu_);
  MutexLock lock(mu_);
  const bool ready = phase_ == Phase::ready;
  return {.current = current(),
          .ready = ready,
          .connected = ready && connection_.connected(),
          .lostReason = connection_.reason(),
          .socksPort = socksPort_,
          .controlPort = controlPort_,
          .percent = percent_};
}

bool Launch::stop() {
  {
    MutexLock sending(sendMu_);
    // The exit watcher takes a retirement it did not make as the request to end Tor.
    if (!retire()) return false;
  }
  logger::log("tor stopped");
  return true;
}

void Launch::awaitEnd(Clock::TimePoint until) {
  MutexLock sending(sendMu_);
  settings_.clock->waitUntil(sending.forWaiting(), changed_, until,
                             [&]() REQUIRES(sendMu_) { return exited(); });
}

void Launch::handleLine(std::string_view torLine) {
  const std::string line =
      settings_.scrubTorLines ? scrubBridgeSecrets(torLine) : std::string(torLine);
  logger::log("tor: " + line);
  {
    MutexLock lock(mu_);
    recent_.push_back(line);
    if (recent_.size() > kRecentLines) recent_.pop_front();
  }
  if (const auto progress = matchBootstrapLine(line)) {
    reportProgress(*progress);
    return;
  }
  const auto message = matchTorMessage(line);
  if (!message) return;
  std::string judged;
  {
    MutexLock sending(sendMu_);
    if (phase_ == Phase::starting) judged = tell(verdict_.takeMessage(message->level, message->message));
  }
  if (!judged.empty()) logger::log(judged);
}

void Launch::reportProgress(const BootstrapProgress& progress) {
  // One step under the send lock, so no other report comes between the
  // progress at 100 % and the ready event. Once ready, Tor stays ready.
  MutexLock sending(sendMu_);
  if (phase_ != Phase::starting) return;
  {
    MutexLock lock(mu_);
    // Tor only ever moves forward, to 100 % at most.
    if (progress.percent < percent_ || progress.percent > 100) return;
    percent_ = progress.percent;
  }
  verdict_.takeProgress(progress.percent, settings_.clock->now());
  settings_.sender->send(events::progress(progress.percent, std::string(progress.summary)));
  if (progress.percent != 100) return;
  advance(Phase::starting, Phase::ready);
  settings_.sender->send(events::ready(socksPort_));
}

void Launch::readOutput() {
  if (!awaitSettled()) return;
  LineSplitter splitter(kMaxTorLineLength);
  auto onLine = [this](std::string_view line) { handleLine(line); };
  char buffer[4096];
  bool reading = true;
  while (reading) {
    auto n = process_->readOutput(buffer);
    if (!n) {
      // Tor may still run: its exit is reported, and nothing more of its output.
      logger::log("tor output: " + n.error().message());
      break;
    }
    if (*n == 0) {
      splitter.finish(onLine);
      break;
    }
    reading = splitter.feed(std::string_view(buffer, *n), onLine);
  }
  // After an over-long line nothing more is examined, but the output is
  // drained so that Tor never blocks on a full pipe and its exit is still seen.
  if (!reading) {
    for (auto n = process_->readOutput(buffer); n && *n > 0; n = process_->readOutput(buffer)) {}
  }
  process_->closeOutput();
  recordAndWake([&]() REQUIRES(mu_) { outputEnded_ = true; });
}

void Launch::watchExit() {
  if (!awaitSettled()) return;
  Clock& clock = *settings_.clock;
  {
    MutexLock sending(sendMu_);
    bool ending = false;  // this watcher has ended Tor once, which is enough
    for (;;) {
      const Wake wake = nextWake(sending, ending);
      if (wake == Wake::exited) break;
      if (wake == Wake::stalled) {
        const std::string judged = tell(verdict_.takeTime(clock.now()));
        sending.unlock();
        if (!judged.empty()) logger::log(judged);
        sending.lock();
        continue;
      }
      ending = true;
      if (wake == Wake::deadline) timeOut();
      sending.unlock();
      if (wake == Wake::deadline) {
        logger::log("bootstrap timeout");
        logger::log("tor stopped");
      }
      endTor();
      sending.lock();
    }
    // Let the output reader take Tor's last lines, so the message names them.
    clock.waitUntil(sending.forWaiting(), changed_, clock.now() + kOutputGrace,
                    [&]() REQUIRES(sendMu_) { return outputEnded(); });
  }
  reportExit();
}

Launch::Wake Launch::nextWake(MutexLock& sending, bool endingAlready) {
  Clock& clock = *settings_.clock;
  for (;;) {
    if (exited()) return Wake::exited;
    if (phase_ == Phase::retired && !endingAlready) return Wake::endRequested;
    if (phase_ == Phase::starting) {
      const Clock::TimePoint now = clock.now();
      if (now >= settings_.deadline) return Wake::deadline;
      // Progress moves the stall deadline later; the wait then ends early
      // and the next round waits again.
      const std::optional<Clock::TimePoint> stall = verdict_.stallDeadline();
      if (stall && now >= *stall) return Wake::stalled;
      const Clock::TimePoint wakeAt = stall ? std::min(*stall, settings_.deadline) : settings_.deadline;
      clock.waitUntil(sending.forWaiting(), changed_, wakeAt,
                      [&]() REQUIRES(sendMu_) { return phase_ != Phase::starting || exited(); });
    } else {
      // Ready, or Tor being ended: no deadline any more.
      changed_.wait(sending.forWaiting(), [&]() REQUIRES(sendMu_) {
        return exited() || (phase_ == Phase::retired && !endingAlready);
      });
    }
  }
}

std::string Launch::tell(const std::optional<Verdict>& verdict) {
  if (!verdict || phase_ != Phase::starting) return "";
  const std::string name(verdictName(verdict->kind));
  settings_.sender->send(events::verdict(name, verdict->cause, verdict->message));
  return "verdict: " + name + " (" + verdict->cause + "): " + verdict->message;
}

std::string Launch::takeBootstrapStatus(const BootstrapStatus& status) {
  verdict_.takeProgress(status.progress, settings_.clock->now());
  if (!status.warning) return "";
  const auto shown = [&](const std::string& text) {
    return settings_.scrubTorLines ? scrubBridgeSecrets(text) : text;
  };
  settings_.sender->send(events::problem({.percent = status.progress,
                                          .phase = status.tag,
                                          .summary = shown(status.summary),
                                          .warning = shown(*status.warning),
                                          .reason = status.reason.value_or(""),
                                          .recommendation = status.recommendation.value_or("")}));
  return tell(verdict_.takeStatus(status));
}

void Launch::timeOut() {
  retire();  // still starting: nothing came between the deadline and this
  settings_.sender->send(events::error(timeoutMessage(settings_.timeout)));
}

void Launch::endTor() {
  Clock& clock = *settings_.clock;
  const Clock::TimePoint forceAt = clock.now() + settings_.stopBound;
  const Result<void> asked = process_->askToShutDown(settings_.cookiePath, settings_.stopBound);
  bool ended = false;
  if (asked) {
    MutexLock sending(sendMu_);
    ended = clock.waitUntil(sending.forWaiting(), changed_, forceAt,
                            [&]() REQUIRES(sendMu_) { return exited(); });
  }
  if (ended) return;
  // Terminated, Tor cannot save its state (its entry guards): say why.
  if (!asked) {
    logger::log("tor shutdown request failed: " + asked.error().message() + "; terminating tor");
  } else {
    logger::log("tor still running " + durationInWords(settings_.stopBound) +
                " after the shutdown request; terminating tor");
  }
  (void)process_->terminate();  // a process that already ended changes nothing
}

void Launch::reportExit() {
  std::string message = "Tor stopped unexpectedly";
  {
    MutexLock lock(mu_);
    if (!*exit_) message += ": " + exit_->error().message();
    if (!recent_.empty()) message += " (" + recent_.back() + ")";
  }
  {
    MutexLock sending(sendMu_);
    // Stopped or timed out: not unexpected.
    if (!retire()) return;
    settings_.sender->send(events::error(message));
  }
  logger::log(message);
}

}  // namespace velmora
