#pragma once

// Loopback TCP: Tor's control port, the free ports chosen for Tor, and the
// SOCKS5 port of a pluggable transport.

#include <chrono>
#include <cstdint>
#include <memory>

#include "base/byte_stream.h"
#include "base/error.h"

namespace velmora::platform {

class TcpConnection;

// A listener on 127.0.0.1 with a port chosen by the system; closed when destroyed.
class LoopbackListener {
 public:
  static Result<LoopbackListener> open();
  ~LoopbackListener();
  LoopbackListener(LoopbackListener&& other) noexcept;
  LoopbackListener& operator=(LoopbackListener&&) = delete;
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  Result<std::int64_t> port() const;

  // The next connection made to it, within the time limit.
  // "accept tcp 127.0.0.1:N: <reason>", the reason "i/o timeout" after the limit.
  Result<std::unique_ptr<TcpConnection>> accept(std::chrono::milliseconds limit);

 private:
  // The system's owner of the socket, defined by each implementation.
  struct Socket;
  explicit LoopbackListener(std::unique_ptr<Socket> socket);
  std::unique_ptr<Socket> socket_;
};

// One TCP connection. Every read and write honours the deadline, if one is
// set; the socket is closed exactly once, when the object is destroyed.
class TcpConnection : public ByteSource, public ByteSink {
 public:
  // Connects to 127.0.0.1:port within the time limit.
  // "dial tcp 127.0.0.1:N: <reason>", the reason "i/o timeout" after the limit.
  static Result<std::unique_ptr<TcpConnection>> dialLoopback(std::int64_t port,
                                                             std::chrono::milliseconds limit);

  virtual void setDeadline(std::chrono::steady_clock::time_point deadline) = 0;
  // Errors: "read tcp L->R: <reason>", "write tcp L->R: <reason>", the reason
  // "i/o timeout" once the deadline has passed. read() returns 0 at the end
  // of the stream.
};

}  // namespace velmora::platform
