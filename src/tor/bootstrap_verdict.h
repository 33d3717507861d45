#pragma once

// What the helper concludes on its own while Tor boots: that Tor cannot get
// through, and why, before the time-out. Tor's own warning comes only after
// many failed attempts, or never: an unreachable bridge behind a transport
// leaves Tor at a few percent without one, and a transport that crashed
// leaves it at 0 %. So the watch also takes Tor's lines about its transports
// and proxies, its connections to relays, and time without progress.

#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "tor/control_event.h"

namespace velmora {

struct Verdict {
  enum class Kind {
    blocked,     // something between this computer and the Tor network stops Tor
    offline,     // this computer seems to have no network at all
    clockWrong,  // Tor refuses the network's answers for this computer's clock
  };
  Kind kind;
  // What showed it: "tor-warning", "no-progress", "transport-failures",
  // "transport-ended", "no-route" or "clock-skew".
  std::string cause;
  // For the user: what is wrong, in words they can act on.
  std::string message;
  bool operator==(const Verdict&) const = default;
};

// "blocked", "offline", "clock".
std::string_view verdictName(Verdict::Kind kind);

// One launch's watch: it concludes at most once. Not thread-safe.
class VerdictWatch {
 public:
  // The failed attempts of a transport or proxy, with no progress between,
  // that count as a block.
  static constexpr int kTransportFailures = 3;

  // `stallBound`: how long without progress counts as a block.
  VerdictWatch(Clock::TimePoint start, std::chrono::milliseconds stallBound);

  // Tor moved forward: the time without progress starts again, and earlier
  // failed attempts no longer count.
  void takeProgress(std::int64_t percent, Clock::TimePoint now);
  // Tor's bootstrap report from its control port.
  std::optional<Verdict> takeStatus(const BootstrapStatus& status);
  // One of Tor's own messages (its level and text).
  std::optional<Verdict> takeMessage(std::string_view level, std::string_view message);
  // One of Tor's connections to a relay or bridge opened, failed or closed.
  std::optional<Verdict> takeConnection(const OrConnectionStatus& connection);
  // When no progress by then is a block; none once concluded.
  std::optional<Clock::TimePoint> stallDeadline() const;
  // The verdict when the stall deadline has passed.
  std::optional<Verdict> takeTime(Clock::TimePoint now);

 private:
  std::optional<Verdict> conclude(Verdict verdict);

  const std::chrono::milliseconds stallBound_;
  Clock::TimePoint lastProgress_;
  std::int64_t percent_ = 0;
  int transportFailures_ = 0;
  // Tor's numbers of its open OR connections.
  std::set<std::string> open_;
  bool concluded_ = false;
};

}  // namespace velmora
