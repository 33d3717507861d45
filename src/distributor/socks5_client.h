#pragma once

// The client side of SOCKS5 (RFC 1928) with a user name and password
// (RFC 1929), as a pluggable transport's SOCKS port expects it: the
// credentials carry the transport's arguments.

#include <cstdint>
#include <string_view>

#include "base/byte_stream.h"
#include "base/error.h"
#include "distributor/transport_arguments.h"

namespace velmora::distributor {

// Over a connected stream whose deadline the caller has set: the greeting,
// the credentials, and a CONNECT to host:port, a domain name or an IPv4
// literal. Reads nothing past the server's reply, so that the stream then
// carries the tunnel alone. Errors: "the transport accepts no SOCKS5 method
// that carries its arguments", "the transport refused its arguments",
// "the transport could not connect: <meaning of the reply code>", "the
// transport's SOCKS5 reply is malformed", "the transport closed the SOCKS5
// connection", "the host name does not fit SOCKS5's 1 to 255 bytes", and the
// stream's own errors.
Result<void> socks5Connect(ByteSource& in, ByteSink& out, const SocksCredentials& credentials,
                           std::string_view host, std::uint16_t port);

}  // namespace velmora::distributor
