#pragma once

// A control connection held open for Tor's events for as long as Tor runs.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "tor/control_event.h"

namespace velmora {

class EventSubscription {
 public:
  virtual ~EventSubscription() = default;
  // Blocks until Tor sends the next event of interest; nullopt once Tor has
  // closed the connection (it does when it ends). Errors end the
  // subscription: a line that breaks the format or is kMaxControlEventLine
  // bytes long ("line longer than 4096 bytes"), the connection's own.
  virtual Result<std::optional<ControlEvent>> next() = 0;
};

// The events asked for: liveness, the client's status (circuits, bootstrap),
// and Tor's connections to relays and bridges.
inline constexpr std::string_view kSubscribedEvents = "NETWORK_LIVENESS STATUS_CLIENT ORCONN";

// Connects to Tor's control port, authenticates with the cookie file and
// subscribes to kSubscribedEvents; connecting and that exchange take at most
// `limit`, reading events afterwards has no limit. Errors as
// ControlConnection::open and command() give them.
Result<std::unique_ptr<EventSubscription>> subscribeToEvents(std::int64_t controlPort,
                                                             const std::string& cookiePath,
                                                             std::chrono::milliseconds limit);

}  // namespace velmora
