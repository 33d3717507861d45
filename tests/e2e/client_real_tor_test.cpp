// velmora-tor-client in front of the helper and the real Tor.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "real_tor.h"

namespace velmora::testing {
namespace {

std::vector<Event> eventsOf(const std::string& jsonLines) {
  std::vector<Event> events;
  std::size_t start = 0;
  for (std::size_t end; (end = jsonLines.find('\n', start)) != std::string::npos; start = end + 1) {
    events.push_back(decoded(jsonLines.substr(start, end - start)));
  }
  return events;
}

TEST(RealTor, TheClientDrivesTheHelperToReadyAndBack) {
  const auto network = privateNetwork();
  if (!network) GTEST_SKIP() << network.error().message();
  Fixture fixture("e2e-client");
  ASSERT_TRUE(makeBundle(*network, utf8(fixture.bundleDir())));
  const std::string client =
      utf8(std::filesystem::path(VELMORA_HELPER_PATH).parent_path() / "velmora-tor-client");

  const auto began = std::chrono::steady_clock::now();
  const ProgramRun run = runProgram(
      client,
      {"--json", "--timeout", "120", "start", "--wait-for", "ready", "newIdentity", "--wait-for",
       "identity", "status", "--wait-for", "status", "stop", "--wait-for", "stopped"},
      realTorEnvironment(fixture));
  reportTime("velmora-tor-client session (start to ready, identity, status, stop, exit)",
             std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());
  ASSERT_TRUE(run.exit) << run.exit.error().message() << "\n" << run.err << fixture.log();
  EXPECT_EQ(run.err, "velmora-tor-client: velmora-tor-helper exited with status 0\n");

  const std::vector<Event> events = eventsOf(run.out);
  ASSERT_GE(events.size(), 6u) << run.out;
  const std::size_t n = events.size();
  const std::int64_t port = std::get<std::int64_t>(events[n - 4].at("socksPort"));
  EXPECT_EQ(events[n - 5],
            (Event{{"event", "progress"}, {"percent", std::int64_t{100}}, {"summary", "Done"}}));
  EXPECT_EQ(events[n - 4], (Event{{"event", "ready"}, {"socksPort", port}}));
  EXPECT_EQ(events[n - 3], (Event{{"event", "identity"}, {"ok", true}}));
  EXPECT_EQ(events[n - 2], (Event{{"connected", true},
                                  {"event", "status"},
                                  {"percent", std::int64_t{100}},
                                  {"ready", true},
                                  {"running", true},
                                  {"socksPort", port}}));
  EXPECT_EQ(events[n - 1], (Event{{"event", "stopped"}}));
  for (std::size_t i = 0; i + 5 < n; ++i) EXPECT_EQ(events[i].at("event"), EventValue("progress"));
}

}  // namespace
}  // namespace velmora::testing
