#pragma once

// Tor's asynchronous control-port events that tell whether Tor still has its
// way out to the Tor network, read from their "650 ..." lines.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/error.h"

namespace velmora {

// 650 NETWORK_LIVENESS UP|DOWN: Tor receives cells again, or one of its
// circuits timed out with no network activity since it was begun.
struct NetworkLiveness {
  bool up = false;
  bool operator==(const NetworkLiveness&) const = default;
};

// 650 STATUS_CLIENT NOTICE CIRCUIT_ESTABLISHED: a circuit was completed for
// the first time since Tor started or since it stopped trusting its circuits.
struct CircuitEstablished {
  bool operator==(const CircuitEstablished&) const = default;
};

// 650 STATUS_CLIENT <severity> CIRCUIT_NOT_ESTABLISHED REASON=...: Tor no
// longer trusts its circuits (for example after the clock jumped).
struct CircuitNotEstablished {
  std::string reason;
  bool operator==(const CircuitNotEstablished&) const = default;
};

// 650 STATUS_CLIENT <severity> BOOTSTRAP PROGRESS=N TAG=... SUMMARY="..."; a
// warning adds WARNING="..." and REASON=..., which can hold text that Tor
// took from the network, and RECOMMENDATION=warn|ignore. The problem's host
// (HOSTID, HOSTADDR: a bridge's address is a secret) is not kept.
struct BootstrapStatus {
  std::int64_t progress = 0;
  std::string tag;
  std::string summary;
  std::optional<std::string> warning;
  std::optional<std::string> reason;
  std::optional<std::string> recommendation;
  bool operator==(const BootstrapStatus&) const = default;
};

// 650 ORCONN <target> CONNECTED|FAILED|CLOSED [REASON=...] [NCIRCS=N] [ID=N]:
// one of Tor's connections to a relay or bridge is open (TLS handshake done),
// failed before it was, or closed after. The target, a relay's fingerprint and
// nickname or a bridge's address, is not kept. LAUNCHED and NEW (incoming)
// are of no interest.
struct OrConnectionStatus {
  enum class State { connected, failed, closed };
  State state = State::connected;
  std::string id;      // Tor's number for the connection; empty if it gave none
  std::string reason;  // REASON as Tor gave it (CONNECTREFUSED, DONE, ...); may be empty
  bool operator==(const OrConnectionStatus&) const = default;
};

using ControlEvent = std::variant<NetworkLiveness, CircuitEstablished, CircuitNotEstablished,
                                  BootstrapStatus, OrConnectionStatus>;

// The longest event line taken from Tor, line end included; Tor's own
// bootstrap events stop at 1 KiB.
inline constexpr std::size_t kMaxControlEventLine = 4096;

// Keyword arguments as Tor writes them: KEY=VALUE separated by single spaces,
// VALUE bare (up to the next space) or a quoted string with the escapes \n \r
// \t \\ \" \' \xHH and one to three octal digits. Each value decoded, in
// order. Errors name what is wrong.
Result<std::vector<std::pair<std::string, std::string>>> parseKeywordArguments(
    std::string_view text);

// One line from the event connection, its CR LF removed. nullopt for a line
// that is no event of interest (other STATUS_CLIENT actions, a reply). An
// error for a line of kMaxControlEventLine bytes or more, or an event of
// interest that breaks its format.
Result<std::optional<ControlEvent>> parseControlEvent(std::string_view line);

}  // namespace velmora
