#pragma once

// Whether a ready Tor still has its way out to the Tor network, from its
// events. Three things must hold: Tor sees network activity
// (NETWORK_LIVENESS), trusts its circuits (STATUS_CLIENT CIRCUIT_*), and can
// reach a relay or bridge (ORCONN). Each comes back by its own event, so the
// connection is back only when all are.
//
// The last is the one that notices a dead proxy or network in seconds: Tor
// marks the network down only when a circuit times out, but with its way out
// gone every connection it tries fails at once, over and over, while none is
// open.

#include <chrono>
#include <cstddef>
#include <deque>
#include <optional>
#include <set>
#include <string>

#include "base/clock.h"
#include "tor/control_event.h"

namespace velmora {

class ConnectionWatch {
 public:
  // Tor cannot reach the network when none of its OR connections is open and
  // `failures` attempts failed within `window`, none succeeding since. One
  // failure is no verdict: a guard that is down fails once and Tor moves on
  // to the next. With a dead proxy Tor fails several times a second.
  struct Bounds {
    std::size_t failures = 3;
    std::chrono::milliseconds window = std::chrono::seconds(30);
  };

  struct Change {
    bool connected;
    std::string reason;  // why it was lost; empty when it came back
  };

  ConnectionWatch() : ConnectionWatch(Bounds{}) {}
  explicit ConnectionWatch(Bounds bounds) : bounds_(bounds) {}

  // Before ready: follows which OR connections are open, and judges nothing.
  void follow(const ControlEvent& event);

  // The change `event`, taken at `now`, makes: lost, when the first of the
  // three fails; back, when the last of them returns; nullopt otherwise.
  std::optional<Change> take(const ControlEvent& event, Clock::TimePoint now);

  bool connected() const { return networkLive_ && circuitsTrusted_ && relaysReachable_; }
  // Why the connection is lost; empty while connected.
  const std::string& reason() const { return reason_; }

 private:
  // The cause when this failure makes the relays unreachable; empty otherwise.
  std::string takeFailure(const std::string& reason, Clock::TimePoint now);

  const Bounds bounds_;
  bool networkLive_ = true;
  bool circuitsTrusted_ = true;
  bool relaysReachable_ = true;
  std::string reason_;
  // Tor's numbers of its open OR connections, as far as seen: one opened
  // before the subscription is missing until it closes.
  std::set<std::string> open_;
  // The times of the latest failed attempts, at most bounds_.failures of
  // them, since the last success.
  std::deque<Clock::TimePoint> failures_;
};

}  // namespace velmora
