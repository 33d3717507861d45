#pragma once

// The arguments of a pluggable transport's client, as a SOCKS5 client hands
// them to the transport: `key=value` pairs joined by `;`, with `\`, `=` and
// `;` in keys and values escaped by a backslash, carried in the user name and,
// past its 255 bytes, in the password.

#include <string>
#include <utility>
#include <vector>

#include "base/error.h"

namespace velmora::distributor {

using TransportArguments = std::vector<std::pair<std::string, std::string>>;

struct SocksCredentials {
  std::string user;      // 1 to 255 bytes
  std::string password;  // 1 to 255 bytes: a NUL byte when the user name holds everything
};

std::string encodeTransportArguments(const TransportArguments& arguments);

// Fails with "the transport's arguments are longer than SOCKS5 can carry" past
// 510 bytes, and with "the transport has no arguments" for none.
Result<SocksCredentials> socksCredentialsFor(const TransportArguments& arguments);

}  // namespace velmora::distributor
