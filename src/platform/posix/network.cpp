// POSIX implementation: loopback TCP. Sockets are close-on-exec and
// non-blocking; every wait is a poll() bounded by the time that is left.
#ifdef _WIN32
#error "POSIX implementation: Windows builds src/platform/windows/."
#endif

#include "platform/network.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <optional>

#include "platform/posix/errno_text.h"
#include "platform/posix/unique_fd.h"

namespace velmora::platform {
namespace {

using Clock = std::chrono::steady_clock;

sockaddr_in loopback(std::int64_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

std::string endpointText(const sockaddr_in& address) {
  char host[INET_ADDRSTRLEN] = "?";
  ::inet_ntop(AF_INET, &address.sin_addr, host, sizeof host);
  return std::string(host) + ":" + std::to_string(ntohs(address.sin_port));
}

// Milliseconds until the deadline for poll(), -1 without one, 0 once passed.
int pollTimeout(std::optional<Clock::time_point> deadline) {
  if (!deadline) return -1;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
  return left.count() <= 0 ? 0 : static_cast<int>(std::min<long long>(left.count(), 1 << 30));
}

// Waits for the event; false when the deadline passed first.
Result<bool> awaitReady(int fd, short events, std::optional<Clock::time_point> deadline) {
  for (;;) {
    if (deadline && Clock::now() >= *deadline) return false;
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, pollTimeout(deadline));
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return std::unexpected(Error("poll: " + errnoText(errno)));
  }
}

class PosixTcpConnection final : public TcpConnection {
 public:
  explicit PosixTcpConnection(posix::UniqueFd fd) : fd_(std::move(fd)) {}

  void setDeadline(Clock::time_point deadline) override { deadline_ = deadline; }

  void setEndpoints(std::string endpoints) { endpoints_ = std::move(endpoints); }

  Result<std::size_t> read(std::span<char> buffer) override {
    for (;;) {
      const ssize_t n = ::recv(fd_.get(), buffer.data(), buffer.size(), 0);
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return failure("read", errnoText(errno));
      auto ready = awaitReady(fd_.get(), POLLIN, deadline_);
      if (!ready) return failure("read", ready.error().message());
      if (!*ready) return failure("read", "i/o timeout");
    }
  }

  Result<void> writeAll(std::string_view data) override {
    while (!data.empty()) {
      if (deadline_ && Clock::now() >= *deadline_) return failure("write", "i/o timeout");
      const ssize_t n = ::send(fd_.get(), data.data(), data.size(), MSG_NOSIGNAL);
      if (n >= 0) {
        data.remove_prefix(static_cast<std::size_t>(n));
        continue;
      }
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return failure("write", errnoText(errno));
      auto ready = awaitReady(fd_.get(), POLLOUT, deadline_);
      if (!ready) return failure("write", ready.error().message());
      if (!*ready) return failure("write", "i/o timeout");
    }
    return {};
  }

 private:
  std::unexpected<Error> failure(const char* op, const std::string& reason) const {
    return std::unexpected(Error(std::string(op) + " tcp " + endpoints_ + ": " + reason));
  }

  const posix::UniqueFd fd_;
  std::string endpoints_;  // "L->R"
  std::optional<Clock::time_point> deadline_;
};

}  // namespace

struct LoopbackListener::Socket {
  posix::UniqueFd fd;
};

Result<LoopbackListener> LoopbackListener::open() {
  auto failure = [](const char* call) {
    return std::unexpected(callError("listen tcp 127.0.0.1:0", call, errno));
  };
  posix::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.isValid()) return failure("socket");
  const sockaddr_in address = loopback(0);
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return failure("bind");
  }
  if (::listen(fd.get(), 1) != 0) return failure("listen");
  return LoopbackListener(std::make_unique<Socket>(std::move(fd)));
}

LoopbackListener::LoopbackListener(std::unique_ptr<Socket> socket) : socket_(std::move(socket)) {}
LoopbackListener::~LoopbackListener() = default;
LoopbackListener::LoopbackListener(LoopbackListener&& other) noexcept = default;

Result<std::int64_t> LoopbackListener::port() const {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (::getsockname(socket_->fd.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return std::unexpected(Error("getsockname: " + errnoText(errno)));
  }
  return ntohs(address.sin_port);
}

Result<std::unique_ptr<TcpConnection>> LoopbackListener::accept(std::chrono::milliseconds limit) {
  const int listening = socket_->fd.get();
  auto port = this->port();
  if (!port) return std::unexpected(std::move(port.error()));
  const std::string context = "accept tcp 127.0.0.1:" + std::to_string(*port);
  const auto deadline = Clock::now() + limit;
  for (;;) {
    auto ready = awaitReady(listening, POLLIN, deadline);
    if (!ready) return std::unexpected(Error(context + ": " + ready.error().message()));
    if (!*ready) return std::unexpected(Error(context + ": i/o timeout"));
    sockaddr_in remote{};
    socklen_t length = sizeof remote;
    posix::UniqueFd fd(::accept4(listening, reinterpret_cast<sockaddr*>(&remote), &length,
                                 SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (!fd.isValid()) {
      // A connection that was reset while it waited, or one taken meanwhile: wait for the next.
      if (errno == EINTR || errno == ECONNABORTED || errno == EAGAIN || errno == EWOULDBLOCK) {
        continue;
      }
      return std::unexpected(callError(context, "accept", errno));
    }
    sockaddr_in local{};
    length = sizeof local;
    ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&local), &length);
    auto connection = std::make_unique<PosixTcpConnection>(std::move(fd));
    connection->setEndpoints(endpointText(local) + "->" + endpointText(remote));
    return connection;
  }
}

Result<std::unique_ptr<TcpConnection>> TcpConnection::dialLoopback(
    std::int64_t port, std::chrono::milliseconds limit) {
  const sockaddr_in remote = loopback(port);
  const std::string prefix = "dial tcp " + endpointText(remote) + ": ";
  auto failure = [&](const std::string& reason) { return std::unexpected(Error(prefix + reason)); };

  posix::UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!socket.isValid()) return failure("socket: " + errnoText(errno));
  const int fd = socket.get();
  auto connection = std::make_unique<PosixTcpConnection>(std::move(socket));
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&remote), sizeof remote) != 0) {
    if (errno != EINPROGRESS) return failure(errnoText(errno));
    auto ready = awaitReady(fd, POLLOUT, Clock::now() + limit);
    if (!ready) return failure(ready.error().message());
    if (!*ready) return failure("i/o timeout");
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
    if (error != 0) return failure(errnoText(error));
  }
  sockaddr_in local{};
  socklen_t length = sizeof local;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
  connection->setEndpoints(endpointText(local) + "->" + endpointText(remote));
  return connection;
}

}  // namespace velmora::platform
