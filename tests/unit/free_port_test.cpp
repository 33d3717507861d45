// freePort on the real loopback interface: a port stays taken while its
// holder is open, so two held ports never coincide.

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "tor/free_port.h"

namespace velmora {
namespace {

bool accepts(std::int64_t port) {
  return platform::TcpConnection::dialLoopback(port, std::chrono::seconds(5)).has_value();
}

TEST(FreePort, APortIsHeldUntilItsHolderIsReset) {
  auto port = freePort();
  ASSERT_TRUE(port) << port.error().message();
  EXPECT_GE(port->number, 1);
  EXPECT_LE(port->number, 65535);
  EXPECT_TRUE(accepts(port->number));
  port->holder.reset();
  EXPECT_FALSE(accepts(port->number));
}

TEST(FreePort, HeldPortsAlwaysDiffer) {
  for (int round = 0; round < 100; ++round) {
    auto socks = freePort();
    auto control = freePort();
    ASSERT_TRUE(socks && control);
    EXPECT_NE(socks->number, control->number);
  }
}

}  // namespace
}  // namespace velmora
