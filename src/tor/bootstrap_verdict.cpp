#include "tor/bootstrap_verdict.h"

#include <utility>

#include "base/duration_text.h"

namespace velmora {
namespace {

// Tor's warning can carry text from the network: printable ASCII only, and
// not much of it.
std::string plainText(std::string_view text) {
  constexpr std::size_t kMost = 200;
  std::string plain;
  for (char c : text.substr(0, kMost)) plain += (c >= ' ' && c <= '~') ? c : '?';
  if (text.size() > kMost) plain += "...";
  return plain;
}

Verdict offline(const std::string& detail) {
  return {Verdict::Kind::offline, "no-route",
          "This computer seems to be offline: Tor found no route to the Tor network (" + detail +
              "). Check the network connection, then connect again."};
}

Verdict blocked(std::string cause, const std::string& detail) {
  return {Verdict::Kind::blocked, std::move(cause),
          "Tor cannot reach the Tor network from here (" + detail +
              "). This network may be blocking Tor; a bridge can get around that."};
}

std::string_view after(std::string_view text, std::string_view word) {
  const auto at = text.find(word);
  return at == std::string_view::npos ? std::string_view() : text.substr(at + word.size());
}

}  // namespace

std::string_view verdictName(Verdict::Kind kind) {
  switch (kind) {
    case Verdict::Kind::blocked:
      return "blocked";
    case Verdict::Kind::offline:
      return "offline";
    case Verdict::Kind::clockWrong:
      return "clock";
  }
  return "blocked";
}

VerdictWatch::VerdictWatch(Clock::TimePoint start, std::chrono::milliseconds stallBound)
    : stallBound_(stallBound), lastProgress_(start) {}

void VerdictWatch::takeProgress(std::int64_t percent, Clock::TimePoint now) {
  if (percent <= percent_) return;
  percent_ = percent;
  lastProgress_ = now;
  transportFailures_ = 0;
}

std::optional<Verdict> VerdictWatch::takeStatus(const BootstrapStatus& status) {
  if (!status.warning) return std::nullopt;
  const std::string warning = plainText(*status.warning);
  const std::string reason = status.reason.value_or("");
  // Tor recommends a warning at once for these two, and they are not the
  // network's doing.
  if (reason == "CLOCK_SKEW") {
    return conclude({Verdict::Kind::clockWrong, "clock-skew",
                     "This computer's clock seems to be wrong, and Tor cannot connect while it "
                     "is. Set the right date, time and time zone, then connect again."});
  }
  if (reason == "NOROUTE") return conclude(offline(warning));
  if (status.recommendation != "warn") return std::nullopt;
  return conclude(blocked("tor-warning", "Tor warns: " + warning + ", at " +
                                             std::to_string(status.progress) + " %"));
}

std::optional<Verdict> VerdictWatch::takeMessage(std::string_view level,
                                                 std::string_view message) {
  if (level != "warn") return std::nullopt;
  // A transport (or a proxy) that could not make a connection for Tor.
  if (message.starts_with("Proxy Client: unable to connect ")) {
    if (++transportFailures_ < kTransportFailures) return std::nullopt;
    return conclude(blocked("transport-failures",
                            std::to_string(transportFailures_) +
                                " connections through the bridge's transport or the proxy failed"));
  }
  // Tor restarts a transport that ended, but one that crashed will again.
  if (message.starts_with("Managed proxy \"")) {
    const std::string_view code = after(message, " terminated with status code ");
    if (code.empty()) return std::nullopt;
    return conclude(blocked("transport-ended", "the bridge's transport program ended with status "
                                               "code " + plainText(code)));
  }
  return std::nullopt;
}

std::optional<Verdict> VerdictWatch::takeConnection(const OrConnectionStatus& connection) {
  using State = OrConnectionStatus::State;
  if (connection.state == State::connected) {
    open_.insert(connection.id);
    return std::nullopt;
  }
  open_.erase(connection.id);
  // A connect() that fails at once (no network, so no route) gets no problem
  // report from Tor, only this; and Tor tries that relay again only a minute
  // later. With another connection open, the route to one relay is missing,
  // not the network.
  if (connection.state != State::failed || connection.reason != "NOROUTE" || !open_.empty()) {
    return std::nullopt;
  }
  return conclude(offline("no route to host"));
}

std::optional<Clock::TimePoint> VerdictWatch::stallDeadline() const {
  if (concluded_) return std::nullopt;
  return lastProgress_ + stallBound_;
}

std::optional<Verdict> VerdictWatch::takeTime(Clock::TimePoint now) {
  const auto deadline = stallDeadline();
  if (!deadline || now < *deadline) return std::nullopt;
  return conclude(blocked("no-progress", "no progress for " + durationInWords(stallBound_) +
                                             " at " + std::to_string(percent_) + " %"));
}

std::optional<Verdict> VerdictWatch::conclude(Verdict verdict) {
  if (concluded_) return std::nullopt;
  concluded_ = true;
  return verdict;
}

}  // namespace velmora
