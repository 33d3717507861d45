// Tor's entry guards outlive a session: a stopped Tor is asked to shut down
// cleanly, writes its guards to data/state, and the next session builds its
// circuits through them again.

#include <algorithm>
#include <chrono>
#include <set>
#include <map>
#include <sstream>

#include <gtest/gtest.h>

#include "control_client.h"
#include "log_lines.h"
#include "os_probe.h"
#include "real_tor.h"

namespace velmora::testing {
namespace {

// Tor's sampled entry guards, from the "Guard" lines of its state file:
// rsa_id -> the dates it was sampled and confirmed on. Tor picks those dates
// at random when it samples or confirms a guard, so a guard that was forgotten
// and sampled again shows other dates.
struct GuardDates {
  std::string sampledOn;
  std::string confirmedOn;  // empty while not confirmed (used for a circuit)
  bool operator==(const GuardDates&) const = default;
};
std::map<std::string, GuardDates> guardsIn(const std::string& state) {
  std::map<std::string, GuardDates> guards;
  std::istringstream lines(state);
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with("Guard in=default ")) continue;
    std::istringstream fields(line);
    std::string id;
    GuardDates dates;
    for (std::string field; fields >> field;) {
      if (field.starts_with("rsa_id=")) id = field.substr(7);
      if (field.starts_with("sampled_on=")) dates.sampledOn = field.substr(11);
      if (field.starts_with("confirmed_on=")) dates.confirmedOn = field.substr(13);
    }
    guards[id] = dates;
  }
  return guards;
}

// The first hop of each built circuit in a "GETINFO circuit-status" reply,
// as a fingerprint: "<id> BUILT $<fingerprint>~<name>,...".
std::set<std::string> firstHops(const std::vector<std::string>& reply) {
  std::set<std::string> hops;
  for (const std::string& line : reply) {
    const auto built = line.find(" BUILT $");
    if (built == std::string::npos) continue;
    const std::string path = line.substr(built + 8);
    hops.insert(path.substr(0, path.find_first_of("~=, ")));
  }
  return hops;
}

struct Session {
  std::int64_t pid = 0;
  std::set<std::string> firstHops;
};

// Starts Tor through the helper and waits until it has built circuits.
Session startSession(HelperProcess& helper, const Fixture& fixture) {
  helper.request(R"({"cmd":"start"})");
  const Bootstrap ready = awaitReady(helper);
  EXPECT_EQ(ready.failure, "") << fixture.log();
  const auto log = logMessages(fixture.log());
  Session session{.pid = lastTorPid(log), .firstHops = {}};
  const std::int64_t controlPort = lastControlPort(log);
  const std::string cookie = utf8(fixture.stateDir() / "control_auth_cookie");
  EXPECT_TRUE(eventually([&] {
    const auto circuits = askTor(controlPort, cookie, "GETINFO circuit-status");
    if (circuits) session.firstHops = firstHops(*circuits);
    return !session.firstHops.empty();
  })) << "no circuit built";
  return session;
}

TEST(RealTor, AStoppedTorKeepsItsGuardsForTheNextSession) {
  const auto network = privateNetwork();
  if (!network) GTEST_SKIP() << network.error().message();
  Fixture fixture("e2e-guards");
  ASSERT_TRUE(makeBundle(*network, utf8(fixture.bundleDir())));
  HelperProcess helper(realTorEnvironment(fixture));

  const Session first = startSession(helper, fixture);
  ASSERT_FALSE(first.firstHops.empty());
  const auto stopped = std::chrono::steady_clock::now();
  helper.request(R"({"cmd":"stop"})");
  EXPECT_EQ(helper.nextEvent(), R"({"event":"stopped"})");
  ASSERT_TRUE(eventually([&] { return processGone(first.pid); }));
  reportTime("stop to Tor's end",
             std::chrono::duration<double>(std::chrono::steady_clock::now() - stopped).count());

  // Written at the clean shutdown: without it, Tor keeps its guards in
  // memory only (AvoidDiskWrites) for about ten minutes.
  const std::string firstState = fixture.readFile("state/data/state");
  const auto firstGuards = guardsIn(firstState);
  const auto confirmed = std::count_if(firstGuards.begin(), firstGuards.end(),
                                       [](const auto& g) { return !g.second.confirmedOn.empty(); });
  ASSERT_GT(confirmed, 0) << "no confirmed guard in data/state:\n" << firstState;
  for (const std::string& hop : first.firstHops) {
    EXPECT_TRUE(firstGuards.contains(hop)) << "first hop " << hop << " is no guard in data/state";
  }

  const Session second = startSession(helper, fixture);
  EXPECT_NE(second.pid, first.pid);
  for (const std::string& hop : second.firstHops) {
    EXPECT_TRUE(firstGuards.contains(hop))
        << "the second session's first hop " << hop << " is no guard of the first";
  }
  helper.request(R"({"cmd":"stop"})");
  EXPECT_EQ(helper.nextEvent(), R"({"event":"stopped"})");
  helper.closeInput();
  EXPECT_TRUE(helper.wait());
  EXPECT_TRUE(eventually([&] { return processGone(second.pid); }));
  // The second session went on with the same guards, confirmed ones included,
  // rather than sampling new ones.
  const auto secondGuards = guardsIn(fixture.readFile("state/data/state"));
  for (const auto& [id, dates] : firstGuards) {
    ASSERT_TRUE(secondGuards.contains(id)) << "guard " << id << " was forgotten";
    EXPECT_EQ(secondGuards.at(id).sampledOn, dates.sampledOn) << id;
    if (!dates.confirmedOn.empty()) {
      EXPECT_EQ(secondGuards.at(id).confirmedOn, dates.confirmedOn) << id;
    }
  }
}

}  // namespace
}  // namespace velmora::testing
