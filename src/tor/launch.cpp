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

std::string timeoutMessage(std::chrono::milliseconds timeout) {
  return "Tor could not connect to the Tor network within " + durationInWords(timeout) +
         ". Your network may block Tor.";
}

}  // namespace

Launch::Launch(StartedTor tor, Settings settings)
    : process_(std::move(tor.process)),
      socksPort_(tor.socksPort),
      controlPort_(tor.controlPort),
      settings_(std::move(settings)) {}

Result<void> Launch::startTasks(const ThreadStarter& startThread) {
  auto self = shared_from_this();
  if (auto started = startThread([self] { self->waitForExit(); }); !started) return started;
  if (auto started = startThread([self] { self->watchExit(); }); !started) return started;
  if (auto started = startThread([self] { self->readOutput(); }); !started) return started;
  return startThread([self] { self->watchEvents(); });
}

void Launch::settle() {
  MutexLock lock(mu_);
  settled_ = true;
  changed_.notify_all();
}

void Launch::abandon() {
  {
    MutexLock lock(mu_);
    current_ = false;
    abandoned_ = true;
    changed_.notify_all();
  }
  (void)process_->terminate();  // it fails only for a Tor that has ended already
}

bool Launch::awaitSettled() {
  MutexLock lock(mu_);
  changed_.wait(lock.forWaiting(), [&]() REQUIRES(mu_) { return settled_ || abandoned_; });
  return settled_;
}

void Launch::waitForExit() {
  Result<void> exit = process_->wait();
  MutexLock lock(mu_);
  exit_ = std::move(exit);
  changed_.notify_all();
}

Launch::Snapshot Launch::snapshot() {
  MutexLock lock(mu_);
  return {.current = current_,
          .ready = current_ && ready_,
          .connected = current_ && ready_ && connection_.connected(),
          .lostReason = connection_.reason(),
          .socksPort = socksPort_,
          .controlPort = controlPort_,
          .percent = percent_};
}

template <typename Change>
bool Launch::ifCurrent(Change&& change) {
  MutexLock lock(mu_);
  if (!current_) return false;
  change();
  return true;
}

bool Launch::retire() {
  return ifCurrent([&]() REQUIRES(mu_) { current_ = false; });
}

bool Launch::stop() {
  {
    MutexLock sending(sendMu_);
    const bool stopped = ifCurrent([&]() REQUIRES(mu_) {
      current_ = false;
      endRequested_ = true;
      changed_.notify_all();
    });
    if (!stopped) return false;
  }
  logger::log("tor stopped");
  return true;
}

void Launch::awaitEnd(Clock::TimePoint until) {
  MutexLock lock(mu_);
  settings_.clock->waitUntil(lock.forWaiting(), changed_, until,
                             [&]() REQUIRES(mu_) { return exit_.has_value(); });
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
  if (const auto progress = matchBootstrapLine(line)) reportProgress(*progress);
}

void Launch::reportProgress(const BootstrapProgress& progress) {
  // Held over both steps, so no other report comes between the progress at
  // 100 % and the ready event.
  MutexLock sending(sendMu_);
  bool accepted = false;
  ifCurrent([&]() REQUIRES(mu_) {
    // Tor only ever moves forward, to 100 % at most, and once ready it stays ready.
    accepted = !ready_ && progress.percent >= percent_ && progress.percent <= 100;
    if (accepted) percent_ = progress.percent;
  });
  if (!accepted) return;
  settings_.sender->send(events::progress(progress.percent, std::string(progress.summary)));
  if (progress.percent != 100) return;
  {
    // Still current: retiring takes the send lock, held here.
    MutexLock lock(mu_);
    ready_ = true;
    changed_.notify_all();
  }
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
  MutexLock lock(mu_);
  outputEnded_ = true;
  changed_.notify_all();
}

void Launch::watchExit() {
  if (!awaitSettled()) return;
  Clock& clock = *settings_.clock;
  bool timing = true;
  MutexLock lock(mu_);
  while (!exit_) {
    if (endRequested_) {
      endRequested_ = false;
      timing = false;
      lock.unlock();
      endTor();
      lock.lock();
    } else if (timing && ready_) {
      timing = false;  // ready in time: the time-out never fires now
    } else if (timing && clock.now() >= settings_.deadline) {
      timing = false;
      lock.unlock();
      timeOut();
      lock.lock();
    } else if (timing) {
      clock.waitUntil(lock.forWaiting(), changed_, settings_.deadline,
                      [&]() REQUIRES(mu_) { return exit_ || ready_ || endRequested_; });
    } else {
      changed_.wait(lock.forWaiting(), [&]() REQUIRES(mu_) { return exit_ || endRequested_; });
    }
  }
  // Let the output reader take Tor's last lines, so the message names them.
  clock.waitUntil(lock.forWaiting(), changed_, clock.now() + kOutputGrace,
                  [&]() REQUIRES(mu_) { return outputEnded_; });
  const Result<void> exit = *exit_;
  lock.unlock();
  reportExit(exit);
}

void Launch::timeOut() {
  {
    MutexLock sending(sendMu_);
    if (!retire()) return;  // stopped meanwhile
    logger::log("bootstrap timeout");
    settings_.sender->send(events::error(timeoutMessage(settings_.timeout)));
  }
  logger::log("tor stopped");
  endTor();
}

void Launch::endTor() {
  Clock& clock = *settings_.clock;
  const Clock::TimePoint forceAt = clock.now() + settings_.stopBound;
  const Result<void> asked = process_->askToShutDown(settings_.cookiePath, settings_.stopBound);
  bool ended = false;
  {
    MutexLock lock(mu_);
    ended = asked && clock.waitUntil(lock.forWaiting(), changed_, forceAt,
                                     [&]() REQUIRES(mu_) { return exit_.has_value(); });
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

void Launch::reportExit(const Result<void>& exit) {
  std::optional<std::string> lastLine;
  {
    MutexLock lock(mu_);
    if (!recent_.empty()) lastLine = recent_.back();
  }
  std::string message = "Tor stopped unexpectedly";
  if (!exit) message += ": " + exit.error().message();
  if (lastLine) message += " (" + *lastLine + ")";
  MutexLock sending(sendMu_);
  // Stopped or timed out: not unexpected.
  if (!retire()) return;
  logger::log(message);
  settings_.sender->send(events::error(message));
}

}  // namespace velmora
