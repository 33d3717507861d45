#pragma once

// The addresses that network settings name: IP literals with a port, the way
// Tor reads them in bridge lines and proxy options. Host names are not
// addresses here: Tor would look them up outside Tor.

#include <cstdint>
#include <optional>
#include <string_view>

namespace velmora {

// A decimal number from `min` to `max` without a sign or leading zeros.
std::optional<std::int64_t> decimalNumber(std::string_view text, std::int64_t min,
                                          std::int64_t max);

enum class AddressProblem { none, address, port };

// "IPv4:port" or "[IPv6]:port": dotted decimal without leading zeros, IPv6
// without a zone, a port from 1 to 65535.
AddressProblem checkAddress(std::string_view text);

// What the extension is told about a problem other than none.
const char* addressProblemText(AddressProblem problem);

}  // namespace velmora
