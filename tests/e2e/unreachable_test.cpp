// A Tor that can reach no directory authority: it never gets past its first
// steps, and the helper keeps answering and stops it on request.

#include <gtest/gtest.h>

#include "log_lines.h"
#include "os_probe.h"
#include "real_tor.h"

namespace velmora::testing {
namespace {

std::int64_t percentOf(const Event& event) {
  const auto it = event.find("percent");
  return it == event.end() ? -1 : std::get<std::int64_t>(it->second);
}

TEST(RealTor, WithoutAnyAuthorityItStaysBelowOneHundredAndStops) {
  // The network itself is not used; the test runs, and skips, with the others of the suite.
  const auto network = privateNetwork();
  if (!network) GTEST_SKIP() << network.error().message();
  Fixture fixture("e2e-unreachable");
  ASSERT_TRUE(makeUnreachableBundle(utf8(fixture.bundleDir())));
  HelperProcess helper(realTorEnvironment(fixture));

  // Tor reports that it is trying to connect to a relay, and gets no further.
  helper.request(R"({"cmd":"start"})");
  std::int64_t reached = 0;
  while (reached < 5) {
    const Event event = decoded(helper.nextEvent(std::chrono::seconds(60)));
    ASSERT_EQ(event.at("event"), EventValue("progress"));
    reached = percentOf(event);
  }
  const std::string stuck = R"({"connected":false,"event":"status","percent":)" +
                            std::to_string(reached) +
                            R"(,"ready":false,"running":true,"socksPort":)";
  helper.request(R"({"cmd":"status"})");
  EXPECT_TRUE(helper.nextEvent().value_or("").starts_with(stuck));

  // For a while nothing but requests' answers and progress below 100 arrives.
  helper.request(R"({"cmd":"version"})");
  EXPECT_EQ(helper.nextEvent(),
            R"({"event":"version","tor":")" + installedTorVersion() + R"(","version":"1.0.0"})");
  const auto quietUntil = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  for (;;) {
    const auto left =
        std::chrono::ceil<std::chrono::seconds>(quietUntil - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    const auto body = helper.nextEvent(left);
    if (!body) break;
    const Event event = decoded(body);
    EXPECT_EQ(event.at("event"), EventValue("progress")) << *body;
    EXPECT_LT(percentOf(event), 100) << *body;
  }
  helper.request(R"({"cmd":"status"})");
  const Event status = decoded(helper.nextEvent());
  EXPECT_EQ(status.at("running"), EventValue(true));
  EXPECT_EQ(status.at("ready"), EventValue(false));
  EXPECT_LT(percentOf(status), 100);

  const std::int64_t torPid = lastTorPid(logMessages(fixture.log()));
  ASSERT_GT(torPid, 0);
  helper.request(R"({"cmd":"stop"})");
  EXPECT_EQ(helper.nextEvent(), R"({"event":"stopped"})");
  EXPECT_TRUE(eventually([&] { return processGone(torPid); }));
  helper.closeInput();
  EXPECT_TRUE(helper.wait());
  EXPECT_EQ(missingInOrder(logMessages(fixture.log()),
                           {"request: start", "Bootstrapped 5% (conn)", "request: status",
                            "request: version", "request: status", "request: stop", "tor stopped"}),
            "");
}

}  // namespace
}  // namespace velmora::testing
