#include "tor/connection_watch.h"

namespace velmora {

std::optional<ConnectionWatch::Change> ConnectionWatch::take(const ControlEvent& event) {
  const bool before = connected();
  std::string cause;
  if (const auto* liveness = std::get_if<NetworkLiveness>(&event)) {
    networkLive_ = liveness->up;
    cause = "Tor sees no network activity";
  } else if (std::holds_alternative<CircuitEstablished>(event)) {
    circuitsTrusted_ = true;
  } else if (const auto* failed = std::get_if<CircuitNotEstablished>(&event)) {
    circuitsTrusted_ = false;
    cause = "Tor's circuits stopped working (" + failed->reason + ")";
  }
  if (connected() == before) return std::nullopt;
  reason_ = connected() ? std::string() : cause;
  return Change{connected(), reason_};
}

}  // namespace velmora
