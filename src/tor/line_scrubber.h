#pragma once

// What Tor's lines must not show when the user's bridges are in use: Tor
// names a bridge by its address and its identity, and those are the user's
// secrets. Every IP address is scrubbed, not only the configured ones: Tor
// also prints the address a bridge's descriptor or connection gave (which
// need not be the one configured) and IPv6 in its own spelling, and with
// bridges every relay Tor reaches directly is a bridge anyway.

#include <string>
#include <string_view>

namespace velmora {

// Tor's own word for what it leaves out of its logs.
inline constexpr std::string_view kScrubbed = "[scrubbed]";

// `line` with each of these replaced by kScrubbed:
// - an IPv4 address, with its ":port" if any; an address in 0.0.0.0/8 (never
//   a bridge) is kept, so a four-part version such as Tor's "0.4.9.11" stays;
// - "[IPv6]" with its ":port" if any, and a bare IPv6 address;
// - a fingerprint: 40 hex digits of either case, with its "$" before it and
//   "~nick" or "=nick" after it if any;
// - an ed25519 identity in brackets, as Tor prints it beside a fingerprint;
// - the nickname in "new bridge descriptor 'NICK'".
// Each is taken only as a whole word. Linear in the length of the line.
std::string scrubBridgeSecrets(std::string_view line);

}  // namespace velmora
