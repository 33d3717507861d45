// A Tor that can reach no directory authority: it never gets past its first
// steps, the helper concludes within 35 s that it is blocked, keeps
// answering, and stops it on request.

#include <gtest/gtest.h>

#include "log_lines.h"
#include "os_probe.h"
#include "real_tor.h"

namespace velmora::testing {
namespace {

constexpr auto kVerdictBound = std::chrono::seconds(35);

// The verdict, which may come between any two events, and when it came.
struct Verdict {
  Event event;
  std::chrono::steady_clock::time_point at;
};

// The next event that is neither one of Tor's problem reports nor the
// verdict; a verdict is kept.
std::optional<std::string> nextSkippingReports(HelperProcess& helper, Verdict& verdict,
                                               std::chrono::seconds bound = std::chrono::seconds(30)) {
  for (;;) {
    auto body = helper.nextEvent(bound);
    if (!body) return body;
    const Event event = decoded(body);
    if (event.empty()) return body;
    if (event.at("event") == EventValue("verdict")) {
      verdict = {event, std::chrono::steady_clock::now()};
    } else if (event.at("event") != EventValue("problem")) {
      return body;
    }
  }
}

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
  const auto started = std::chrono::steady_clock::now();
  helper.request(R"({"cmd":"start"})");
  Verdict verdict;
  std::int64_t reached = 0;
  while (reached < 5) {
    const Event event = decoded(nextSkippingReports(helper, verdict, std::chrono::seconds(60)));
    ASSERT_EQ(event.at("event"), EventValue("progress"));
    reached = percentOf(event);
  }
  const std::string stuck = R"({"connected":false,"event":"status","percent":)" +
                            std::to_string(reached) +
                            R"(,"ready":false,"running":true,"socksPort":)";
  helper.request(R"({"cmd":"status"})");
  EXPECT_TRUE(nextSkippingReports(helper, verdict).value_or("").starts_with(stuck));

  // For a while nothing but requests' answers, progress below 100 and Tor's
  // problem reports arrive; then the verdict.
  helper.request(R"({"cmd":"version"})");
  EXPECT_EQ(nextSkippingReports(helper, verdict),
            R"({"event":"version","tor":")" + installedTorVersion() + R"(","version":"1.0.0"})");
  const auto quietUntil = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  for (;;) {
    const auto left =
        std::chrono::ceil<std::chrono::seconds>(quietUntil - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !verdict.event.empty()) break;
    const auto body = nextSkippingReports(helper, verdict, left);
    if (!body) break;
    const Event event = decoded(body);
    EXPECT_EQ(event.at("event"), EventValue("progress")) << *body;
    EXPECT_LT(percentOf(event), 100) << *body;
  }
  while (verdict.event.empty()) {
    const auto left = std::chrono::ceil<std::chrono::seconds>(
        started + kVerdictBound - std::chrono::steady_clock::now());
    ASSERT_GT(left.count(), 0) << "no verdict within 35 s\n" << fixture.log();
    const Event event = decoded(helper.nextEvent(left));
    ASSERT_FALSE(event.empty()) << "no verdict within 35 s\n" << fixture.log();
    if (event.at("event") == EventValue("verdict")) {
      verdict = {event, std::chrono::steady_clock::now()};
    } else if (event.at("event") != EventValue("problem")) {
      EXPECT_EQ(event.at("event"), EventValue("progress"));
      EXPECT_LT(percentOf(event), 100);
    }
  }
  const double seconds = std::chrono::duration<double>(verdict.at - started).count();
  reportTime("helper start to the blocked verdict (the authorities refuse)", seconds);
  EXPECT_LE(seconds, 35.0);
  EXPECT_EQ(verdict.event.at("verdict"), EventValue("blocked"));
  helper.request(R"({"cmd":"status"})");
  const Event status = decoded(nextSkippingReports(helper, verdict));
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
