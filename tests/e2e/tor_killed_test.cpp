// Tor killed from outside the helper: the extension hears why, with Tor's
// last line, and a new start brings Tor back.

#include <gtest/gtest.h>

#include <algorithm>

#include "log_lines.h"
#include "os_probe.h"
#include "real_tor.h"

namespace velmora::testing {
namespace {

// The last line Tor wrote, as the helper logged it.
std::string lastTorLine(const std::vector<std::string>& log) {
  std::string last;
  for (const std::string& line : log) {
    if (line.starts_with("tor: ")) last = line.substr(5);
  }
  return last;
}

TEST(RealTor, KilledFromOutsideIsReportedAndStartsAgain) {
  const auto network = privateNetwork();
  if (!network) GTEST_SKIP() << network.error().message();
  Fixture fixture("e2e-killed");
  ASSERT_TRUE(makeBundle(*network, utf8(fixture.bundleDir())));
  HelperProcess helper(realTorEnvironment(fixture));

  helper.request(R"({"cmd":"start"})");
  const Bootstrap first = awaitReady(helper);
  ASSERT_EQ(first.failure, "") << fixture.log();
  const std::int64_t firstPid = lastTorPid(logMessages(fixture.log()));
  ASSERT_GT(firstPid, 0);

  killOutright(firstPid);
  const Event error = decoded(helper.nextEvent());
  // The report is logged once the event is out, so it may trail it a moment.
  ASSERT_TRUE(eventually([&] {
    const auto logged = logMessages(fixture.log());
    return std::any_of(logged.begin(), logged.end(), [](const std::string& m) {
      return m.starts_with("Tor stopped unexpectedly: ");
    });
  }));
  const auto log = logMessages(fixture.log());
  const std::string line = lastTorLine(log);
  ASSERT_NE(line, "");
  EXPECT_EQ(error, (Event{{"event", "error"},
                          {"message", "Tor stopped unexpectedly: signal: killed (" + line + ")"}}));
  EXPECT_TRUE(contains(log, "Tor stopped unexpectedly: signal: killed (" + line + ")"));
  helper.request(R"({"cmd":"status"})");
  EXPECT_EQ(
      helper.nextEvent(),
      R"({"connected":false,"event":"status","percent":100,"ready":false,"running":false,"socksPort":)" +
          std::to_string(first.socksPort) + "}");

  helper.request(R"({"cmd":"start"})");
  const Bootstrap second = awaitReady(helper);
  ASSERT_EQ(second.failure, "") << fixture.log();
  reportTime("restart after the kill to Tor's 100 % and ready", second.seconds);
  const std::int64_t secondPid = lastTorPid(logMessages(fixture.log()));
  EXPECT_NE(secondPid, firstPid);
  helper.request(R"({"cmd":"status"})");
  EXPECT_EQ(
      helper.nextEvent(),
      R"({"connected":true,"event":"status","percent":100,"ready":true,"running":true,"socksPort":)" +
          std::to_string(second.socksPort) + "}");

  helper.request(R"({"cmd":"stop"})");
  EXPECT_EQ(helper.nextEvent(), R"({"event":"stopped"})");
  EXPECT_TRUE(eventually([&] { return processGone(secondPid); }));
  helper.closeInput();
  EXPECT_TRUE(helper.wait());
}

}  // namespace
}  // namespace velmora::testing
