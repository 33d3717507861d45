// The launch's event watcher: one control connection held for Tor's events
// from soon after the start until Tor ends.

#include "base/log.h"
#include "tor/launch.h"

namespace velmora {
namespace {

// Tor opens its control port and writes its cookie a moment after it starts
// (under a second with Debian's tor, a few with tor.exe under Wine); until
// then each attempt fails at once and is made again after a pause.
constexpr auto kSubscribeBound = std::chrono::seconds(30);
constexpr auto kSubscribeRetryPause = std::chrono::milliseconds(100);
// One attempt on a port that accepted: the exchange of three short commands.
constexpr auto kSubscribeAttemptLimit = std::chrono::seconds(5);

}  // namespace

void Launch::watchEvents() {
  if (!awaitSettled()) return;
  const std::unique_ptr<EventSubscription> subscription = subscribe();
  if (!subscription) return;
  for (;;) {
    auto event = subscription->next();
    // Tor closes the connection when it ends, which the exit watcher reports.
    if (event && !*event) return;
    if (!event) {
      logIfCurrent("tor events: " + event.error().message());
      return;
    }
    takeEvent(**event);
  }
}

std::unique_ptr<EventSubscription> Launch::subscribe() {
  Clock& clock = *settings_.clock;
  const Clock::TimePoint giveUpAt = clock.now() + kSubscribeBound;
  for (;;) {
    auto subscription = process_->subscribeToEvents(settings_.cookiePath, kSubscribeAttemptLimit);
    if (subscription) {
      logIfCurrent("tor events: subscribed");
      return std::move(*subscription);
    }
    const Clock::TimePoint retryAt = clock.now() + kSubscribeRetryPause;
    if (retryAt > giveUpAt) {
      logIfCurrent("tor events: " + subscription.error().message());
      return nullptr;
    }
    MutexLock sending(sendMu_);
    const bool over = clock.waitUntil(sending.forWaiting(), changed_, retryAt,
                                      [&]() REQUIRES(sendMu_) { return !current() || exited(); });
    if (over) return nullptr;
  }
}

void Launch::takeEvent(const ControlEvent& event) {
  std::optional<ConnectionWatch::Change> change;
  std::string judged;
  {
    MutexLock sending(sendMu_);
    // Once retired, nothing counts. Before ready the bootstrap is what does,
    // and the watch only follows which of Tor's connections are open.
    if (!current()) return;
    if (phase_ != Phase::ready) {
      {
        MutexLock lock(mu_);
        connection_.follow(event);
      }
      const auto* status = std::get_if<BootstrapStatus>(&event);
      if (status != nullptr && phase_ == Phase::starting) judged = takeBootstrapStatus(*status);
      const auto* orConnection = std::get_if<OrConnectionStatus>(&event);
      if (orConnection != nullptr && phase_ == Phase::starting) {
        judged = tell(verdict_.takeConnection(*orConnection));
      }
    } else {
      {
        MutexLock lock(mu_);
        change = connection_.take(event, settings_.clock->now());
      }
      if (change) {
        settings_.sender->send(change->connected ? events::connectionBack()
                                                 : events::connectionLost(change->reason));
      }
    }
  }
  if (!judged.empty()) logger::log(judged);
  if (!change) return;
  if (change->connected) {
    logger::log("tor connection back");
  } else {
    logger::log("tor connection lost: " + change->reason);
  }
}

void Launch::logIfCurrent(const std::string& message) {
  bool wasCurrent = false;
  {
    MutexLock sending(sendMu_);
    wasCurrent = current();
  }
  if (wasCurrent) logger::log(message);
}

}  // namespace velmora
