/*
 * Condenses Tor's control events into one answer, whether Tor has its way out, and reports only
 * when that answer changes. take compares connected() before and after an event has updated the
 * three flags. follow keeps the set of open connections that takeFailure consults, so events that
 * arrive before take is in use should go through follow, or connections opened then would be
 * unknown.
 */
#include "tor/connection_watch.h"

#include <string_view>

namespace velmora {
namespace {

// Tor's REASON for a failed OR connection, in words.
std::string failureInWords(std::string_view reason) {
  if (reason == "CONNECTREFUSED") return "connection refused";
  if (reason == "CONNECTRESET") return "connection reset";
  if (reason == "TIMEOUT") return "connection timed out";
  if (reason == "NOROUTE") return "no route to host";
  if (reason == "IOERROR") return "read or write error";
  if (reason == "RESOURCELIMIT") return "out of sockets or memory";
  if (reason == "IDENTITY") return "a relay answered with the wrong identity";
  if (reason == "PT_MISSING") return "the pluggable transport is missing";
  if (reason == "DONE") return "connection closed";
  return "connection failed";
}

}  // namespace

void ConnectionWatch::follow(const ControlEvent& event) {
  const auto* connection = std::get_if<OrConnectionStatus>(&event);
  if (!connection) return;
  if (connection->state == OrConnectionStatus::State::connected) {
    open_.insert(connection->id);
  } else {
    // Every state other than connected counts as not open. Erasing a number that was not in the
    // set does nothing.
    open_.erase(connection->id);
  }
}

std::string ConnectionWatch::takeFailure(const std::string& reason, Clock::TimePoint now) {
  failures_.push_back(now);
  // With the default bounds, failures at 0, 20 and 40 seconds span more than 30 and decide
  // nothing. One more at 45 pushes out the first, leaving 20 to 45, and the relays count as
  // unreachable.
  if (failures_.size() > bounds_.failures) failures_.pop_front();
  // The failure is recorded even while another connection is open, so it can count towards a later
  // judgement once none is.
  if (!open_.empty() || failures_.size() < bounds_.failures) return {};
  if (now - failures_.front() > bounds_.window) return {};
  relaysReachable_ = false;
  return "Tor cannot reach the Tor network: " + failureInWords(reason);
}

std::optional<ConnectionWatch::Change> ConnectionWatch::take(const ControlEvent& event,
                                                             Clock::TimePoint now) {
  const bool before = connected();
  std::string cause;
  // Must precede takeFailure: a connection that has just failed has to leave the open set before
  // that set is tested for being empty.
  follow(event);
  if (const auto* liveness = std::get_if<NetworkLiveness>(&event)) {
    networkLive_ = liveness->up;
    cause = "Tor sees no network activity";
  } else if (std::holds_alternative<CircuitEstablished>(event)) {
    // A circuit was built, so a relay was reached.
    circuitsTrusted_ = true;
    relaysReachable_ = true;
    failures_.clear();
  } else if (const auto* failed = std::get_if<CircuitNotEstablished>(&event)) {
    circuitsTrusted_ = false;
    cause = "Tor's circuits stopped working (" + failed->reason + ")";
  } else if (const auto* connection = std::get_if<OrConnectionStatus>(&event)) {
    if (connection->state == OrConnectionStatus::State::connected) {
      relaysReachable_ = true;
      failures_.clear();
    } else if (connection->state == OrConnectionStatus::State::failed) {
      cause = takeFailure(connection->reason, now);
    }
  }
  // While the connection is already lost, a further cause changes nothing and is dropped, so
  // reason_ keeps the first one.
  if (connected() == before) return std::nullopt;
  reason_ = connected() ? std::string() : cause;
  return Change{connected(), reason_};
}

}  // namespace velmora
