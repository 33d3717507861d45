// A proxy that dies after Tor is ready, and comes back: the helper tells the
// extension that Tor lost its way out, from Tor's failing OR connections, and
// that it has it again, each within a bound; the times are printed.

#include <gtest/gtest.h>

#include <chrono>

#include "fixture.h"
#include "log_lines.h"
#include "platform/child_process.h"
#include "platform/network.h"
#include "real_tor.h"

namespace velmora::testing {
namespace {

// Tor retries its connections through a dead proxy several times a second,
// and the helper needs three failures with none open: the loss came within
// 0.1 s of the kill, the return about 1 s after the restart. The bounds leave
// room for a loaded machine.
constexpr auto kLossBound = std::chrono::seconds(30);
constexpr auto kReturnBound = std::chrono::seconds(60);

// A free loopback port, closed again for the proxy to take.
std::int64_t freePort() {
  auto listener = platform::LoopbackListener::open();
  if (!listener) return 0;
  auto chosen = listener->port();
  return chosen ? *chosen : 0;
}

// Debian's microsocks on `port`: a SOCKS5 proxy of this test's own, so
// killing it leaves the network's alone.
std::unique_ptr<platform::Process> startProxy(std::int64_t port) {
  platform::SpawnOptions options;
  options.program = "/usr/bin/microsocks";
  options.args = {"-i", "127.0.0.1", "-p", std::to_string(port)};
  auto started = platform::spawn(options);
  return started ? std::move(*started) : nullptr;
}

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST(RealTor, ReportsTheLossOfItsProxyAndItsReturn) {
  const auto network = privateNetwork();
  if (!network) GTEST_SKIP() << network.error().message();
  const std::int64_t proxyPort = freePort();
  ASSERT_NE(proxyPort, 0);
  auto proxy = startProxy(proxyPort);
  ASSERT_TRUE(proxy) << "microsocks did not start";
  Fixture fixture("e2e-proxy-lost");
  ASSERT_TRUE(makeBundle(*network, utf8(fixture.bundleDir())));
  HelperProcess helper(realTorEnvironment(fixture));

  helper.request(R"({"cmd":"start","proxy":"socks5://127.0.0.1:)" + std::to_string(proxyPort) +
                 R"("})");
  const Bootstrap boot = awaitReady(helper);
  ASSERT_EQ(boot.failure, "") << fixture.log();
  ASSERT_TRUE(
      eventually([&] { return contains(logMessages(fixture.log()), "tor events: subscribed"); }));

  ASSERT_TRUE(proxy->terminate());
  (void)proxy->wait();  // killed
  const auto killedAt = std::chrono::steady_clock::now();
  const auto lost =
      helper.nextEventStartingWith(R"({"connected":false,"event":"connection")", kLossBound);
  ASSERT_TRUE(lost) << "no loss reported within " << kLossBound.count() << " s\n" << fixture.log();
  reportTime("proxy killed to the connection lost event", secondsSince(killedAt));
  const std::string refused = "Tor cannot reach the Tor network: connection refused";
  EXPECT_EQ(*lost, R"({"connected":false,"event":"connection","reason":")" + refused + R"("})");
  helper.request(R"({"cmd":"newIdentity"})");
  EXPECT_EQ(helper.nextEventStartingWith(R"({"event":"identity")"),
            R"({"event":"identity","message":"Tor has lost its connection: )" + refused +
                R"(","ok":false})");

  proxy = startProxy(proxyPort);
  ASSERT_TRUE(proxy) << "microsocks did not start again";
  const auto restartedAt = std::chrono::steady_clock::now();
  const auto back =
      helper.nextEventStartingWith(R"({"connected":true,"event":"connection")", kReturnBound);
  ASSERT_TRUE(back) << "no return reported within " << kReturnBound.count() << " s\n"
                    << fixture.log();
  reportTime("proxy restarted to the connection back event", secondsSince(restartedAt));
  helper.request(R"({"cmd":"newIdentity"})");
  EXPECT_EQ(helper.nextEventStartingWith(R"({"event":"identity")"),
            R"({"event":"identity","ok":true})");

  helper.request(R"({"cmd":"stop"})");
  EXPECT_EQ(helper.nextEventStartingWith(R"({"event":"stopped")"), R"({"event":"stopped"})");
  helper.closeInput();
  EXPECT_TRUE(helper.wait());
  const auto log = logMessages(fixture.log());
  EXPECT_EQ(std::count(log.begin(), log.end(), "tor connection lost: " + refused), 1);
  EXPECT_EQ(std::count(log.begin(), log.end(), "tor connection back"), 1);
  (void)proxy->terminate();
  (void)proxy->wait();
}

}  // namespace
}  // namespace velmora::testing
