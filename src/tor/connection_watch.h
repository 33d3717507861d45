#pragma once

// Whether a ready Tor still has its way out to the Tor network, from its
// events. Two things must hold: Tor sees network activity (NETWORK_LIVENESS)
// and trusts its circuits (STATUS_CLIENT CIRCUIT_*). Each comes back by its
// own event, so the connection is back only when both are.

#include <optional>
#include <string>

#include "tor/control_event.h"

namespace velmora {

class ConnectionWatch {
 public:
  struct Change {
    bool connected;
    std::string reason;  // why it was lost; empty when it came back
  };

  // The change `event` makes: lost, when the first of the two fails; back,
  // when the last of them returns; nullopt otherwise.
  std::optional<Change> take(const ControlEvent& event);

  bool connected() const { return networkLive_ && circuitsTrusted_; }
  // Why the connection is lost; empty while connected.
  const std::string& reason() const { return reason_; }

 private:
  bool networkLive_ = true;
  bool circuitsTrusted_ = true;
  std::string reason_;
};

}  // namespace velmora
