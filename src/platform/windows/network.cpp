// Windows implementation of loopback TCP with Winsock: non-blocking sockets
// waited on with select(), never inherited by children.

#ifndef _WIN32
#error "Windows implementation: POSIX systems build src/platform/posix/."
#endif

#include <algorithm>
#include <chrono>
#include <climits>
#include <optional>
#include <string>
#include <utility>

#include "platform/network.h"
#include "platform/windows/error_text.h"
#include "platform/windows/win32.h"

namespace velmora::platform {

using windows::systemError;

namespace {

using Clock = std::chrono::steady_clock;

class ScopedSocket {
 public:
  explicit ScopedSocket(SOCKET socket) : socket_(socket) {}
  ~ScopedSocket() {
    if (socket_ != INVALID_SOCKET) {
      closesocket(socket_);
    }
  }
  ScopedSocket(ScopedSocket&& other) noexcept : socket_(other.release()) {}
  ScopedSocket& operator=(ScopedSocket&&) = delete;
  ScopedSocket(const ScopedSocket&) = delete;
  ScopedSocket& operator=(const ScopedSocket&) = delete;

  SOCKET get() const { return socket_; }
  SOCKET release() { return std::exchange(socket_, INVALID_SOCKET); }

 private:
  SOCKET socket_;
};

// Winsock needs WSAStartup once per process. A function-local static runs it
// exactly once, also when threads race; process exit does the clean-up.
Result<void> startWinsock(const std::string& context) {
  static const int startup = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data);
  }();
  if (startup != 0) {
    return systemError(context, static_cast<DWORD>(startup));
  }
  return {};
}

DWORD lastSocketError() { return static_cast<DWORD>(WSAGetLastError()); }

Result<ScopedSocket> newSocket(const std::string& context) {
  if (auto started = startWinsock(context); !started) {
    return std::unexpected(std::move(started.error()));
  }
  // NO_HANDLE_INHERIT: a child never holds our end of the control connection.
  // OVERLAPPED: what socket() would set; it allows no more than it says.
  ScopedSocket socket(WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                                 WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT));
  if (socket.get() == INVALID_SOCKET) {
    return systemError(context, lastSocketError());
  }
  return socket;
}

sockaddr_in loopbackAddress(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

std::string addressText(const sockaddr_in& address) {
  const auto& bytes = address.sin_addr.S_un.S_un_b;
  return std::to_string(bytes.s_b1) + "." + std::to_string(bytes.s_b2) + "." +
         std::to_string(bytes.s_b3) + "." + std::to_string(bytes.s_b4) + ":" +
         std::to_string(ntohs(address.sin_port));
}

enum class Readiness { readable, writable, connected };

// Waits until the socket is ready or the deadline (if any) has passed; false
// on the deadline. select(), not WSAPoll: before Windows 10 2004, WSAPoll
// never reported a failed connect and waited out the whole limit.
Result<bool> waitUntil(SOCKET socket, Readiness readiness,
                       std::optional<Clock::time_point> deadline, const std::string& context) {
  for (;;) {
    timeval timeout{};
    if (deadline) {
      const auto left = *deadline - Clock::now();
      if (left <= Clock::duration::zero()) {
        return false;
      }
      // Rounded up, so that select() does not return just before the deadline.
      const auto micro = std::chrono::ceil<std::chrono::microseconds>(left).count();
      const auto capped = std::min<long long>(micro, 1000LL * 1000 * 1000 * 1000);
      timeout.tv_sec = static_cast<long>(capped / 1000000);
      timeout.tv_usec = static_cast<long>(capped % 1000000);
    }
    // fd_set is a counted array on Windows; set one entry without the FD_SET
    // macro, whose casts trip the conversion warnings.
    fd_set ready{};
    ready.fd_count = 1;
    ready.fd_array[0] = socket;
    fd_set failed = ready;
    const int count = select(0, readiness == Readiness::readable ? &ready : nullptr,
                             readiness == Readiness::readable ? nullptr : &ready,
                             readiness == Readiness::connected ? &failed : nullptr,
                             deadline ? &timeout : nullptr);
    if (count == SOCKET_ERROR) {
      return systemError(context, lastSocketError());
    }
    if (count > 0) {
      return true;
    }
  }
}

// Connected sockets can move at most INT_MAX bytes per call.
int chunkSize(std::size_t size) { return static_cast<int>(std::min<std::size_t>(size, INT_MAX)); }

class WindowsTcpConnection final : public TcpConnection {
 public:
  WindowsTcpConnection(SOCKET socket, const std::string& local, const std::string& remote)
      : socket_(socket),
        readContext_("read tcp " + local + "->" + remote),
        writeContext_("write tcp " + local + "->" + remote) {}

  void setDeadline(Clock::time_point deadline) override { deadline_ = deadline; }

  Result<std::size_t> read(std::span<char> buffer) override {
    if (buffer.empty()) {
      return 0;
    }
    // Data that has already arrived is returned even after the deadline.
    for (;;) {
      const int got = recv(socket_.get(), buffer.data(), chunkSize(buffer.size()), 0);
      if (got != SOCKET_ERROR) {
        return static_cast<std::size_t>(got);  // 0: the peer's orderly close
      }
      if (const DWORD code = lastSocketError(); code != WSAEWOULDBLOCK) {
        return systemError(readContext_, code);
      }
      auto ready = waitUntil(socket_.get(), Readiness::readable, deadline_, readContext_);
      if (!ready) {
        return std::unexpected(std::move(ready.error()));
      }
      if (!*ready) {
        return fail(readContext_ + ": i/o timeout");
      }
    }
  }

  Result<void> writeAll(std::string_view data) override {
    while (!data.empty()) {
      if (pastDeadline()) {
        return fail(writeContext_ + ": i/o timeout");
      }
      const int sent = send(socket_.get(), data.data(), chunkSize(data.size()), 0);
      if (sent != SOCKET_ERROR) {
        data.remove_prefix(static_cast<std::size_t>(sent));
        continue;
      }
      if (const DWORD code = lastSocketError(); code != WSAEWOULDBLOCK) {
        return systemError(writeContext_, code);
      }
      auto ready = waitUntil(socket_.get(), Readiness::writable, deadline_, writeContext_);
      if (!ready) {
        return std::unexpected(std::move(ready.error()));
      }
      if (!*ready) {
        return fail(writeContext_ + ": i/o timeout");
      }
    }
    return {};
  }

 private:
  bool pastDeadline() const { return deadline_ && Clock::now() >= *deadline_; }

  ScopedSocket socket_;
  std::string readContext_;
  std::string writeContext_;
  std::optional<Clock::time_point> deadline_;
};

Result<std::pair<std::string, std::string>> endpoints(SOCKET socket, const std::string& context) {
  sockaddr_in local{};
  sockaddr_in remote{};
  int localSize = sizeof(local);
  int remoteSize = sizeof(remote);
  if (getsockname(socket, reinterpret_cast<sockaddr*>(&local), &localSize) == SOCKET_ERROR ||
      getpeername(socket, reinterpret_cast<sockaddr*>(&remote), &remoteSize) == SOCKET_ERROR) {
    return systemError(context, lastSocketError());
  }
  return std::pair(addressText(local), addressText(remote));
}

}  // namespace

struct LoopbackListener::Socket {
  ScopedSocket socket;
};

Result<LoopbackListener> LoopbackListener::open() {
  const std::string context = "listen tcp 127.0.0.1:0";
  auto socket = newSocket(context);
  if (!socket) {
    return std::unexpected(std::move(socket.error()));
  }
  // Without EXCLUSIVEADDRUSE another program could bind the same port with
  // SO_REUSEADDR and take over connections meant for us.
  const BOOL exclusive = TRUE;
  const sockaddr_in address = loopbackAddress(0);
  if (setsockopt(socket->get(), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
                 reinterpret_cast<const char*>(&exclusive), sizeof(exclusive)) == SOCKET_ERROR) {
    return systemError(context + ": setsockopt", lastSocketError());
  }
  if (bind(socket->get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) ==
      SOCKET_ERROR) {
    return systemError(context + ": bind", lastSocketError());
  }
  if (listen(socket->get(), SOMAXCONN) == SOCKET_ERROR) {
    return systemError(context + ": listen", lastSocketError());
  }
  return LoopbackListener(std::make_unique<Socket>(std::move(*socket)));
}

LoopbackListener::LoopbackListener(std::unique_ptr<Socket> socket) : socket_(std::move(socket)) {}
LoopbackListener::~LoopbackListener() = default;
LoopbackListener::LoopbackListener(LoopbackListener&& other) noexcept = default;

Result<std::int64_t> LoopbackListener::port() const {
  sockaddr_in address{};
  int size = sizeof(address);
  if (getsockname(socket_->socket.get(), reinterpret_cast<sockaddr*>(&address), &size) ==
      SOCKET_ERROR) {
    return systemError("getsockname", lastSocketError());
  }
  return ntohs(address.sin_port);
}

Result<std::unique_ptr<TcpConnection>> LoopbackListener::accept(std::chrono::milliseconds limit) {
  const SOCKET listening = socket_->socket.get();
  auto port = this->port();
  if (!port) {
    return std::unexpected(std::move(port.error()));
  }
  const std::string context = "accept tcp 127.0.0.1:" + std::to_string(*port);
  const Clock::time_point deadline = Clock::now() + limit;
  for (;;) {
    auto ready = waitUntil(listening, Readiness::readable, deadline, context);
    if (!ready) {
      return std::unexpected(std::move(ready.error()));
    }
    if (!*ready) {
      return fail(context + ": i/o timeout");
    }
    ScopedSocket socket(::accept(listening, nullptr, nullptr));
    if (socket.get() == INVALID_SOCKET) {
      // A connection reset while it waited: wait for the next one.
      if (const DWORD code = lastSocketError(); code != WSAECONNRESET && code != WSAEWOULDBLOCK) {
        return systemError(context, code);
      }
      continue;
    }
    // Whether accept() passes on the listener's NO_HANDLE_INHERIT is not
    // documented: said again, so that no child holds the connection.
    if (!SetHandleInformation(reinterpret_cast<HANDLE>(socket.get()), HANDLE_FLAG_INHERIT, 0)) {
      return systemError(context, GetLastError());
    }
    u_long nonBlocking = 1;
    // The explicit cast: FIONBIO's value does not fit the long it is passed as.
    if (ioctlsocket(socket.get(), static_cast<long>(FIONBIO), &nonBlocking) == SOCKET_ERROR) {
      return systemError(context, lastSocketError());
    }
    auto ends = endpoints(socket.get(), context);
    if (!ends) {
      return std::unexpected(std::move(ends.error()));
    }
    return std::make_unique<WindowsTcpConnection>(socket.release(), ends->first, ends->second);
  }
}

Result<std::unique_ptr<TcpConnection>> TcpConnection::dialLoopback(
    std::int64_t port, std::chrono::milliseconds limit) {
  const Clock::time_point deadline = Clock::now() + limit;
  const std::string context = "dial tcp 127.0.0.1:" + std::to_string(port);
  if (port < 1 || port > 65535) {
    return fail(context + ": invalid port");
  }
  auto socket = newSocket(context);
  if (!socket) {
    return std::unexpected(std::move(socket.error()));
  }
  u_long nonBlocking = 1;
  // The explicit cast: FIONBIO's value does not fit the long it is passed as.
  if (ioctlsocket(socket->get(), static_cast<long>(FIONBIO), &nonBlocking) == SOCKET_ERROR) {
    return systemError(context, lastSocketError());
  }
  const sockaddr_in address = loopbackAddress(static_cast<std::uint16_t>(port));
  if (connect(socket->get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) ==
      SOCKET_ERROR) {
    if (const DWORD code = lastSocketError(); code != WSAEWOULDBLOCK) {
      return systemError(context, code);
    }
    // A refused connect is retried by Windows for about two seconds before
    // it reports the refusal.
    auto ready = waitUntil(socket->get(), Readiness::connected, deadline, context);
    if (!ready) {
      return std::unexpected(std::move(ready.error()));
    }
    if (!*ready) {
      return fail(context + ": i/o timeout");
    }
    int error = 0;
    int size = sizeof(error);
    if (getsockopt(socket->get(), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &size) ==
        SOCKET_ERROR) {
      return systemError(context, lastSocketError());
    }
    if (error != 0) {
      return systemError(context, static_cast<DWORD>(error));
    }
  }
  auto ends = endpoints(socket->get(), context);
  if (!ends) {
    return std::unexpected(std::move(ends.error()));
  }
  return std::make_unique<WindowsTcpConnection>(socket->release(), ends->first, ends->second);
}

}  // namespace velmora::platform
