#pragma once

// TLS client sessions over any byte stream: the bridge distributor is reached
// through a SOCKS5 tunnel of a pluggable transport, not a socket of our own.
// The system's well-kept library does the work (OpenSSL on Linux, Schannel on
// Windows); nothing of TLS is implemented here.

#include <memory>
#include <string>

#include "base/byte_stream.h"
#include "base/error.h"

namespace velmora::platform {

// A TLS 1.2 or later client session whose records travel over `in` and
// `out`, which must outlive it. The server's chain is validated against the
// system's trust (Linux: OpenSSL's default places, so SSL_CERT_FILE and
// SSL_CERT_DIR apply; Windows: the system's certificate stores), the
// certificate must name serverName, serverName goes out as SNI, and no client
// certificate is sent.
class TlsSession : public ByteSource, public ByteSink {
 public:
  // Runs the handshake. Errors: "tls <serverName>: <the library's or the
  // system's reason>", for example "tls <serverName>: certificate verify
  // failed: unable to get local issuer certificate"; a failing transport's
  // error is wrapped the same way.
  static Result<std::unique_ptr<TlsSession>> connect(ByteSource& in, ByteSink& out,
                                                     const std::string& serverName);

  // read() returns 0 at the peer's close_notify or at the end of the
  // transport; writeAll() sends the bytes as records. Errors as connect().
};

}  // namespace velmora::platform
