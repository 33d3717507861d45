// A managed transport's start and end, with test_child acting as the
// transport program: its environment, the SOCKS5 port it announces, a tunnel
// through it, and each way its start can fail.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "base/path.h"
#include "distributor/managed_transport.h"
#include "distributor/socks5_client.h"
#include "failing_starter.h"
#include "platform/file.h"
#include "platform/network.h"
#include "platform/system.h"
#include "test_child.h"

namespace velmora::testing {
namespace {

using distributor::ManagedTransport;
using distributor::ManagedTransportOptions;
using namespace std::chrono_literals;

constexpr std::chrono::seconds kGenerous{60};

class ManagedTransportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    folder_ =
        std::filesystem::temp_directory_path() /
        ("velmora-transport-" + std::to_string(platform::currentProcessId()) + "-" + test->name());
    std::filesystem::remove_all(folder_);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  std::string stateFolder() const {
    const std::u8string path = (folder_ / "state").u8string();
    return std::string(path.begin(), path.end());
  }

  ManagedTransportOptions options(std::string transport) const {
    return {.program = testChildPath(),
            .transport = std::move(transport),
            .stateFolder = stateFolder(),
            .proxy = "",
            .startBound = kGenerous,
            .stopBound = kGenerous};
  }

  bool stdinEndedMarkLeft() const {
    return std::filesystem::exists(folder_ / "state" / std::string(kStdinEndedMark));
  }

  std::filesystem::path folder_;
};

std::unique_ptr<platform::TcpConnection> connectTo(std::int64_t port) {
  auto connection = platform::TcpConnection::dialLoopback(port, kGenerous);
  EXPECT_TRUE(connection.has_value()) << connection.error().message();
  if (!connection) return nullptr;
  (*connection)->setDeadline(std::chrono::steady_clock::now() + kGenerous);
  return std::move(*connection);
}

// A read on a connection to a transport that has ended: it ends, or is
// reset, at once. A transport still running would hold it until the deadline.
void expectPeerGone(platform::TcpConnection& connection) {
  char buffer[16];
  auto read = connection.read(buffer);
  if (read) {
    EXPECT_EQ(*read, 0u);
  } else {
    EXPECT_EQ(read.error().message().find("i/o timeout"), std::string::npos)
        << read.error().message();
  }
}

TEST_F(ManagedTransportTest, TunnelsThroughTheTransportAndEndsItByItsInput) {
  for (const std::string& proxy : {std::string(), std::string(kTunnelProxy)}) {
    SCOPED_TRACE("proxy " + proxy);
    ManagedTransportOptions withProxy = options("meek_lite");
    withProxy.proxy = proxy;
    auto transport = ManagedTransport::start(withProxy);
    ASSERT_TRUE(transport.has_value()) << transport.error().message();
    auto connection = connectTo((*transport)->socksPort());
    ASSERT_TRUE(connection);
    const auto credentials = distributor::socksCredentialsFor(kTunnelArguments).value();
    auto connected =
        distributor::socks5Connect(*connection, *connection, credentials, kTunnelHost, kTunnelPort);
    ASSERT_TRUE(connected.has_value()) << connected.error().message();
    ASSERT_TRUE(connection->writeAll("ping").has_value());
    std::string answer(4, '\0');
    auto got = connection->read(answer);
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(answer.substr(0, *got), "pong");

    transport->reset();
    EXPECT_TRUE(stdinEndedMarkLeft());
    expectPeerGone(*connection);
    std::filesystem::remove_all(folder_);
  }
}

TEST_F(ManagedTransportTest, ATransportThatIgnoresTheEndOfItsInputIsTerminated) {
  ManagedTransportOptions stubborn = options("stubborn");
  stubborn.stopBound = 0ms;
  auto transport = ManagedTransport::start(stubborn);
  ASSERT_TRUE(transport.has_value()) << transport.error().message();
  // Waiting in its listener's queue, never accepted.
  auto connection = connectTo((*transport)->socksPort());
  ASSERT_TRUE(connection);
  transport->reset();
  expectPeerGone(*connection);
}

TEST_F(ManagedTransportTest, SaysWhyATransportDidNotStart) {
  struct Case {
    std::string transport;
    std::string proxy;
    std::chrono::milliseconds startBound;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"exits_early", "", kGenerous, "the transport ended before it was ready: exit status 3"},
      {"method_error", "", kGenerous, "the transport could not set up method_error: no way out"},
      {"proxy_error", std::string(kTunnelProxy), kGenerous,
       "the transport could not use the proxy"},
      {"silent", "", 100ms, "the transport did not start within 100 milliseconds"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.transport);
    ManagedTransportOptions failing = options(c.transport);
    failing.proxy = c.proxy;
    failing.startBound = c.startBound;
    auto transport = ManagedTransport::start(failing);
    ASSERT_FALSE(transport.has_value());
    EXPECT_EQ(transport.error().message(), c.error);
  }
}

TEST_F(ManagedTransportTest, NamesAMissingProgram) {
  ManagedTransportOptions missing = options("meek_lite");
  missing.program = join(platform::kPathStyle, {stateFolder(), "lyrebird"});
  auto transport = ManagedTransport::start(missing);
  ASSERT_FALSE(transport.has_value());
  EXPECT_EQ(
      transport.error().message(),
      "The meek_lite transport is not installed for Velmora (missing " + missing.program + ").");
}

TEST_F(ManagedTransportTest, FailsWhenNoThreadCanReadItsOutput) {
  ManagedTransportOptions noThread = options("meek_lite");
  noThread.startThread = failingStarter(1);
  auto transport = ManagedTransport::start(noThread);
  ASSERT_FALSE(transport.has_value());
  EXPECT_EQ(transport.error().message(), "could not start a thread: none for this test");
}

}  // namespace
}  // namespace velmora::testing
