// The background tasks of one launch: the output reader, the exit watcher and
// the waiter. The manager records nothing for a launch that is no longer the
// recorded one, so a stopped or replaced launch never changes the record.

#include "base/log.h"
#include "tor/bootstrap_line.h"
#include "tor/launch_state.h"
#include "tor/line_splitter.h"
#include "tor/tor_manager.h"

namespace velmora {
namespace {

constexpr std::size_t kRecentLines = 5;
// How long the exit watcher lets the output reader catch up with the last
// lines Tor wrote before it reports the exit.
constexpr auto kOutputGrace = std::chrono::seconds(1);

const char* const kTimeoutMessage =
    "Tor could not connect to the Tor network within 3 minutes. Your network may block Tor.";

}  // namespace

void TorManager::waitForExit(std::shared_ptr<LaunchState> launch) {
  Result<void> result = launch->process->wait();
  std::lock_guard lock(launch->signalMu);
  launch->exitResult = std::move(result);
  launch->changed.notify_all();
}

void TorManager::readOutput(std::shared_ptr<LaunchState> launch, platform::File output,
                            std::int64_t socksPort) {
  if (!launch->awaitRecord()) return;
  const Process* own = launch->process.get();
  bool announcedReady = false;
  auto handleLine = [&](std::string_view line) {
    logger::log("tor: " + std::string(line));
    {
      std::lock_guard lock(launch->linesMu);
      launch->recent.emplace_back(line);
      if (launch->recent.size() > kRecentLines) launch->recent.pop_front();
    }
    const auto progress = matchBootstrapLine(line);
    if (!progress || !recordPercent(own, progress->percent)) return;
    options_.send({{"event", "progress"},
                   {"percent", progress->percent},
                   {"summary", std::string(progress->summary)}});
    if (progress->percent != 100 || announcedReady || !recordReady(own)) return;
    {
      std::lock_guard lock(launch->signalMu);
      launch->readyFired = true;
      launch->changed.notify_all();
    }
    options_.send({{"event", "ready"}, {"socksPort", socksPort}});
    announcedReady = true;
  };

  LineSplitter splitter(kMaxTorLineLength);
  char buffer[4096];
  bool reading = true;
  while (reading) {
    auto n = output.read(buffer);
    if (!n || *n == 0) {
      if (n) splitter.finish(handleLine);
      break;
    }
    reading = splitter.feed(std::string_view(buffer, *n), handleLine);
  }
  // After an over-long line nothing more is examined, but the pipe is drained
  // so that Tor never blocks on a full pipe and its exit is still seen.
  if (!reading) {
    for (auto n = output.read(buffer); n && *n > 0; n = output.read(buffer)) {
    }
  }
  output.close();
  std::lock_guard lock(launch->signalMu);
  launch->outputEnded = true;
  launch->changed.notify_all();
}

void TorManager::watchExit(std::shared_ptr<LaunchState> launch) {
  if (!launch->awaitRecord()) return;
  const Process* own = launch->process.get();

  const auto deadline = std::chrono::steady_clock::now() + options_.bootstrapTimeout;
  bool timerRunning = true;
  std::unique_lock lock(launch->signalMu);
  while (!launch->exitResult) {
    if (timerRunning && launch->readyFired) {
      timerRunning = false;  // ready in time: the time-out never fires now
    } else if (timerRunning && std::chrono::steady_clock::now() >= deadline) {
      timerRunning = false;
      lock.unlock();
      logger::log("bootstrap timeout");
      options_.send({{"event", "error"}, {"message", kTimeoutMessage}});
      stopRecorded(own);
      lock.lock();
    } else if (timerRunning) {
      launch->changed.wait_until(lock, deadline);
    } else {
      launch->changed.wait(lock);
    }
  }
  // Let the output reader take Tor's last lines, so the message names them.
  launch->changed.wait_for(lock, kOutputGrace, [&] { return launch->outputEnded; });
  const Result<void> exit = *launch->exitResult;
  lock.unlock();

  if (!forgetIfRecorded(own)) return;  // stopped or replaced: not unexpected
  std::string message = "Tor stopped unexpectedly";
  if (!exit) message += ": " + exit.error().message();
  {
    std::lock_guard linesLock(launch->linesMu);
    if (!launch->recent.empty()) message += " (" + launch->recent.back() + ")";
  }
  logger::log(message);
  options_.send({{"event", "error"}, {"message", message}});
}

}  // namespace velmora
