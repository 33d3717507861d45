// The helper's own conclusion while Tor boots: from Tor's problem reports,
// its lines about transports and proxies, and time without progress.

#include "tor/bootstrap_verdict.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace velmora {
namespace {

using namespace std::chrono_literals;

// Every time in these tests is this fixed point plus an offset, so no test waits or depends on the
// real clock.
const Clock::TimePoint kT0 = Clock::TimePoint(100h);

// Progress is fixed at 5, which is where the "at 5 %" in the expected messages comes from.
BootstrapStatus warning(std::string reason, std::string recommendation, std::string text) {
  return {.progress = 5,
          .tag = "conn",
          .summary = "Connecting to a relay",
          .warning = std::move(text),
          .reason = std::move(reason),
          .recommendation = std::move(recommendation)};
}

// Folds kind, cause and message into one string, so a single comparison checks all three and a
// failure prints them. "none" stands for no verdict.
std::string describe(const std::optional<Verdict>& verdict) {
  if (!verdict) return "none";
  return std::string(verdictName(verdict->kind)) + " " + verdict->cause + ": " + verdict->message;
}

TEST(VerdictWatch, TorsProblemReportsGiveAVerdictWhereTheyMeanOne) {
  const std::string kBlockedAt5 =
      "blocked tor-warning: Tor cannot reach the Tor network from here (Tor warns: Connection "
      "refused, at 5 %). This network may be blocking Tor; a bridge can get around that.";
  const struct {
    const char* name;
    BootstrapStatus status;
    std::string verdict;
  } cases[] = {
      {"warn", warning("CONNECTREFUSED", "warn", "Connection refused"), kBlockedAt5},
      {"ignore", warning("CONNECTREFUSED", "ignore", "Connection refused"), "none"},
      {"no recommendation", warning("TIMEOUT", "", "Connection timed out"), "none"},
      {"progress only",
       {.progress = 10,
        .tag = "conn_done",
        .summary = "Connected to a relay",
        .warning = std::nullopt,
        .reason = std::nullopt,
        .recommendation = std::nullopt},
       "none"},
      {"no route, even where Tor says ignore",
       warning("NOROUTE", "ignore", "No route to host"),
       "offline no-route: This computer seems to be offline: Tor found no route to the Tor "
       "network (No route to host). Check the network connection, then connect again."},
      {"clock skew",
       warning("CLOCK_SKEW", "warn", "Clock skew -7200 in microdesc flavor consensus from CONSENSUS"),
       "clock clock-skew: This computer's clock seems to be wrong, and Tor cannot connect while "
       "it is. Set the right date, time and time zone, then connect again."},
      {"text from the network is made plain",
       warning("MISC", "warn", "bad\n\x01reply"),
       "blocked tor-warning: Tor cannot reach the Tor network from here (Tor warns: bad??reply, at "
       "5 %). This network may be blocking Tor; a bridge can get around that."},
  };
  for (const auto& c : cases) {
    // A watch concludes only once, so each row needs a new one; a shared watch would stay silent
    // after the first verdict.
    VerdictWatch watch(kT0, 30s);
    EXPECT_EQ(describe(watch.takeStatus(c.status)), c.verdict) << c.name;
  }
}

TEST(VerdictWatch, TorsLinesAboutItsTransportsGiveAVerdict) {
  const std::string kFailed =
      "Proxy Client: unable to connect OR connection (handshaking (proxy)) with [scrubbed] "
      "(\"general SOCKS server failure\")";
  // Holds a path and a process number, and the expected message keeps neither, only the status
  // code.
  const std::string kEnded =
      "Managed proxy \"/opt/velmora/tor-bundle/pluggable_transports/lyrebird\" having PID 4242 "
      "terminated with status code 1";
  {
    SCOPED_TRACE("failed attempts, without progress between them");
    VerdictWatch watch(kT0, 30s);
    EXPECT_EQ(watch.takeMessage("warn", kFailed), std::nullopt);
    EXPECT_EQ(watch.takeMessage("warn", kFailed), std::nullopt);
    // A step forward clears the count of failures. Without that, the next failed attempt would be
    // the third and would already give a verdict.
    watch.takeProgress(10, kT0 + 1s);  // these two no longer count
    EXPECT_EQ(watch.takeMessage("warn", kFailed), std::nullopt);
    // The same text at notice level does not count. If it did, the warning after it would be the
    // third failure instead of the second, and the verdict would come one line too early.
    EXPECT_EQ(watch.takeMessage("notice", kFailed), std::nullopt);
    EXPECT_EQ(watch.takeMessage("warn", kFailed), std::nullopt);
    EXPECT_EQ(describe(watch.takeMessage("warn", kFailed)),
              "blocked transport-failures: Tor cannot reach the Tor network from here (3 "
              "connections through the bridge's transport or the proxy failed). This network may "
              "be blocking Tor; a bridge can get around that.");
  }
  {
    SCOPED_TRACE("a transport that ended; its path is not repeated");
    VerdictWatch watch(kT0, 30s);
    // A notice that a managed proxy has exited leaves the watch open, so the warning that follows
    // can still conclude.
    EXPECT_EQ(watch.takeMessage("notice", "Managed proxy \"x\" having PID 1 has exited."),
              std::nullopt);
    EXPECT_EQ(describe(watch.takeMessage("warn", kEnded)),
              "blocked transport-ended: Tor cannot reach the Tor network from here (the bridge's "
              "transport program ended with status code 1). This network may be blocking Tor; a "
              "bridge can get around that.");
  }
}

// Whether a missing route means offline depends on the connections seen before it, so each row is
// a sequence fed to one watch. With "1" still connected, the failure of "2" says nothing; once "1"
// is reported closed, the same failure means offline.
TEST(VerdictWatch, AConnectionWithNoRouteWhileNoneIsOpenMeansOffline) {
  using State = OrConnectionStatus::State;
  // The input carries only the code NOROUTE, so the words in brackets do not come from it, unlike
  // in a status report, where Tor's own text is quoted.
  const std::string kOffline =
      "offline no-route: This computer seems to be offline: Tor found no route to the Tor network "
      "(no route to host). Check the network connection, then connect again.";
  const struct {
    const char* name;
    std::vector<OrConnectionStatus> connections;
    std::string verdict;  // after the last
  } cases[] = {
      {"no route, none open", {{State::failed, "1", "NOROUTE"}}, kOffline},
      {"refused", {{State::failed, "1", "CONNECTREFUSED"}}, "none"},
      {"timed out", {{State::failed, "1", "TIMEOUT"}}, "none"},
      {"no route while another is open",
       {{State::connected, "1", ""}, {State::failed, "2", "NOROUTE"}},
       "none"},
      {"no route after the open one closed",
       {{State::connected, "1", ""}, {State::closed, "1", "DONE"}, {State::failed, "2", "NOROUTE"}},
       kOffline},
      {"a closed connection is no failure", {{State::closed, "1", "NOROUTE"}}, "none"},
  };
  for (const auto& c : cases) {
    VerdictWatch watch(kT0, 30s);
    std::optional<Verdict> last;
    // Keeps only the answer to the last event; a verdict given earlier in the sequence would show
    // up here as "none" at the end.
    for (const OrConnectionStatus& connection : c.connections) last = watch.takeConnection(connection);
    EXPECT_EQ(describe(last), c.verdict) << c.name;
  }
}

// Follows one watch from start to conclusion. The deadline is the last step forward plus 30
// seconds: first kT0 + 30s, then kT0 + 40s after the progress at 10 seconds.
TEST(VerdictWatch, TimeWithoutProgressIsABlockAndTheWatchConcludesOnce) {
  VerdictWatch watch(kT0, 30s);
  EXPECT_EQ(watch.stallDeadline(), kT0 + 30s);
  watch.takeProgress(5, kT0 + 10s);
  // Reporting 5 again must not move the deadline to kT0 + 50s, or a Tor that repeats itself would
  // never count as stalled.
  watch.takeProgress(5, kT0 + 20s);  // no step forward: the clock runs on
  EXPECT_EQ(watch.stallDeadline(), kT0 + 40s);
  // The deadline itself already counts: one millisecond before it there is no verdict, and exactly
  // on it there is one.
  EXPECT_EQ(watch.takeTime(kT0 + 40s - 1ms), std::nullopt);
  EXPECT_EQ(describe(watch.takeTime(kT0 + 40s)),
            "blocked no-progress: Tor cannot reach the Tor network from here (no progress for 30 "
            "seconds at 5 %). This network may be blocking Tor; a bridge can get around that.");
  // After the verdict there is no deadline left to wait for.
  EXPECT_EQ(watch.stallDeadline(), std::nullopt);
  // On a new watch this report would mean offline; here it shows that a later cause does not
  // replace the first verdict.
  EXPECT_EQ(watch.takeStatus(warning("NOROUTE", "warn", "No route to host")), std::nullopt);
  EXPECT_EQ(watch.takeTime(kT0 + 1h), std::nullopt);
}

}  // namespace
}  // namespace velmora
