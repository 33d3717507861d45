// Loopback connections keep their deadlines: a peer that never answers, or
// never reads, costs the caller no more than the time it allowed.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/network.h"

namespace velmora::platform {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A listener that never accepts: the system still completes the connection
// and buffers what is written to it, but nothing is ever read or answered.
struct SilentPeer {
  LoopbackListener listener = LoopbackListener::open().value();
  std::int64_t port = listener.port().value();
};

std::unique_ptr<TcpConnection> connectTo(std::int64_t port) {
  auto connection = TcpConnection::dialLoopback(port, 5s);
  EXPECT_TRUE(connection.has_value()) << connection.error().message();
  return connection ? std::move(*connection) : nullptr;
}

TEST(TcpConnection, AnAcceptThatNoClientAnswersEndsAtTheLimit) {
  SilentPeer peer;
  auto accepted = peer.listener.accept(100ms);
  ASSERT_FALSE(accepted.has_value());
  EXPECT_EQ(accepted.error().message(),
            "accept tcp 127.0.0.1:" + std::to_string(peer.port) + ": i/o timeout");
}

TEST(TcpConnection, AReadFromASilentPeerEndsAtTheDeadline) {
  SilentPeer peer;
  auto connection = connectTo(peer.port);
  ASSERT_TRUE(connection);
  const auto deadline = Clock::now() + 100ms;
  connection->setDeadline(deadline);
  char buffer[16];
  auto read = connection->read(buffer);
  ASSERT_FALSE(read.has_value());
  EXPECT_GE(Clock::now(), deadline);
  const std::string message = read.error().message();
  EXPECT_TRUE(message.starts_with("read tcp 127.0.0.1:")) << message;
  EXPECT_NE(message.find("->127.0.0.1:" + std::to_string(peer.port) + ": i/o timeout"),
            std::string::npos)
      << message;
}

TEST(TcpConnection, AWriteToAPeerThatNeverReadsEndsAtTheDeadline) {
  SilentPeer peer;
  auto connection = connectTo(peer.port);
  ASSERT_TRUE(connection);
  connection->setDeadline(Clock::now() + 200ms);
  // More than both sides' buffers hold, so the writer has to wait.
  const std::string chunk(1 << 20, 'x');
  Result<void> written;
  for (int i = 0; i < 256 && written; ++i) written = connection->writeAll(chunk);
  ASSERT_FALSE(written.has_value());
  const std::string message = written.error().message();
  EXPECT_TRUE(message.starts_with("write tcp 127.0.0.1:")) << message;
  EXPECT_TRUE(message.ends_with(": i/o timeout")) << message;
}

TEST(TcpConnection, ADeadlineAlreadyPassedFailsAtOnce) {
  SilentPeer peer;
  auto connection = connectTo(peer.port);
  ASSERT_TRUE(connection);
  connection->setDeadline(Clock::now() - 1s);
  char buffer[16];
  auto read = connection->read(buffer);
  ASSERT_FALSE(read.has_value());
  EXPECT_TRUE(read.error().message().ends_with(": i/o timeout")) << read.error().message();
  auto written = connection->writeAll("x");
  ASSERT_FALSE(written.has_value());
  EXPECT_TRUE(written.error().message().ends_with(": i/o timeout")) << written.error().message();
}

TEST(TcpConnection, DialingAPortThatNobodyHoldsNamesTheEndpoint) {
  std::int64_t port = 0;
  {
    SilentPeer gone;
    port = gone.port;
  }
  auto connection = TcpConnection::dialLoopback(port, 5s);
  ASSERT_FALSE(connection.has_value());
  const std::string prefix = "dial tcp 127.0.0.1:" + std::to_string(port) + ": ";
  EXPECT_TRUE(connection.error().message().starts_with(prefix)) << connection.error().message();
  EXPECT_GT(connection.error().message().size(), prefix.size());
}

}  // namespace
}  // namespace velmora::platform
