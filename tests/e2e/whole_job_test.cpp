// The helper's whole job against the real Tor on the private network, as the
// extension drives it.

#include <gtest/gtest.h>

#include <random>

#include "http_server.h"
#include "log_lines.h"
#include "os_probe.h"
#include "real_tor.h"
#include "socks_fetch.h"

namespace velmora::testing {
namespace {

TEST(RealTor, BootstrapsFetchesChangesIdentityAndStops) {
  const auto network = privateNetwork();
  if (!network) GTEST_SKIP() << network.error().message();
  Fixture fixture("e2e-job");
  ASSERT_TRUE(makeBundle(*network, utf8(fixture.bundleDir())));
  const std::string page = "velmora through tor " + std::to_string(std::random_device()());
  HttpServer server(page);
  HelperProcess helper(realTorEnvironment(fixture));

  helper.request(R"({"cmd":"start"})");
  const Bootstrap boot = awaitReady(helper);
  ASSERT_EQ(boot.failure, "") << fixture.log();
  reportTime("helper start to Tor's 100 % and ready", boot.seconds);
  // "Starting Tor" from the helper, then Tor's own steps, rising, ending in 100.
  ASSERT_GE(boot.progress.size(), 3u);
  EXPECT_EQ(
      boot.progress.front(),
      (Event{{"event", "progress"}, {"percent", std::int64_t{0}}, {"summary", "Starting Tor"}}));
  EXPECT_EQ(boot.progress.back(),
            (Event{{"event", "progress"}, {"percent", std::int64_t{100}}, {"summary", "Done"}}));
  for (std::size_t i = 1; i < boot.progress.size(); ++i) {
    EXPECT_LE(std::get<std::int64_t>(boot.progress[i - 1].at("percent")),
              std::get<std::int64_t>(boot.progress[i].at("percent")));
  }

  const auto fetched = fetchThroughSocks(boot.socksPort, "127.0.0.1", server.port(), "/probe.txt");
  ASSERT_TRUE(fetched) << fetched.error().message();
  EXPECT_EQ(*fetched, page);
  EXPECT_EQ(server.requestsServed(), 1);

  // Tor delays a second NEWNYM right after the first; it does not refuse it.
  for (int i = 0; i < 2; ++i) {
    helper.request(R"({"cmd":"newIdentity"})");
    EXPECT_EQ(helper.nextEvent(), R"({"event":"identity","ok":true})") << "request " << i + 1;
  }
  helper.request(R"({"cmd":"version"})");
  EXPECT_EQ(helper.nextEvent(),
            R"({"event":"version","tor":")" + installedTorVersion() + R"(","version":"1.0.0"})");
  helper.request(R"({"cmd":"status"})");
  EXPECT_EQ(
      helper.nextEvent(),
      R"({"connected":true,"event":"status","percent":100,"ready":true,"running":true,"socksPort":)" +
          std::to_string(boot.socksPort) + "}");

  const std::int64_t torPid = lastTorPid(logMessages(fixture.log()));
  ASSERT_GT(torPid, 0);
  EXPECT_FALSE(processGone(torPid));
  helper.request(R"({"cmd":"stop"})");
  EXPECT_EQ(helper.nextEvent(), R"({"event":"stopped"})");
  EXPECT_TRUE(eventually([&] { return processGone(torPid); }));

  helper.closeInput();
  EXPECT_TRUE(helper.outputEnded());
  EXPECT_TRUE(helper.wait());
  EXPECT_EQ(missingInOrder(
                logMessages(fixture.log()),
                {"velmora-tor-helper 1.0.0 started", "request: start",
                 "tor pid " + std::to_string(torPid) + " socks " + std::to_string(boot.socksPort),
                 "[notice] Bootstrapped 100% (done): Done", "request: newIdentity",
                 "request: newIdentity", "request: version", "request: status", "request: stop",
                 "tor stopped", "extension disconnected; stopping tor"}),
            "");
}

}  // namespace
}  // namespace velmora::testing
