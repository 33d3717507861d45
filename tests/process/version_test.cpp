// `version`: the helper's own version and the one the bundle's Tor prints.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "failing_starter.h"
#include "fixture.h"
#include "log_lines.h"
#include "os_probe.h"
#include "platform/this_process.h"
#include "script_lines.h"
#include "stand_in_record.h"
#include "tor/version_probe.h"

namespace velmora::testing {
namespace {

std::string versionReply(const std::string& tor) {
  return R"({"event":"version","tor":")" + tor + R"(","version":"1.0.0"})";
}

TEST(Version, ReportsWhatTheBundlesTorPrints) {
  struct Case {
    std::string versionSection;
    std::string tor;
  };
  const std::vector<Case> cases = {
      {lines({"out Tor version 0.4.9.3."}), "0.4.9.3"},
      {lines({"out Tor version 1.2.3.4 (git-abc) running on Linux"}), "1.2.3.4"},
      {lines({"out This is not the line", "out Tor version 9.9.9 ."}), "9.9.9"},
      {lines({"out Tor version 1.2.3.4.."}), "1.2.3.4."},
      {lines({"rawout Tor version 1.2.3.4"}), ""},  // nothing after the version
      {lines({"out Tor version 1.2.3.4.", "exit 1"}), ""},
      {lines({"err Tor version 1.2.3.4."}), ""},  // standard error is not examined
      {lines({"out tor version 1.2.3.4."}), ""},
      // At most 4 KiB of output is taken: the version line (21 bytes) and 4075
      // bytes more fill it, one byte more fails the probe.
      {lines({"out Tor version 0.4.9.3.", "flood 4075"}), "0.4.9.3"},
      {lines({"out Tor version 0.4.9.3.", "flood 4076"}), ""},
  };
  for (const Case& c : cases) {
    Fixture fixture("version");
    fixture.installTor("hang\n[version]\n" + c.versionSection);
    HelperProcess helper(fixture.environment());
    helper.request(R"({"cmd":"version"})");
    EXPECT_EQ(helper.nextEvent(), versionReply(c.tor)) << c.versionSection;
    helper.closeInput();
    EXPECT_TRUE(helper.wait());
  }
}

// Each reason for the empty version is logged once.
TEST(Version, LogsWhyThereIsNoVersion) {
  struct Case {
    std::string versionSection;
    std::string logged;
  };
  const std::vector<Case> cases = {
      {lines({"out Tor version 1.2.3.4.", "exit 1"}), "tor version: exit status 1"},
      {lines({"out tor version 1.2.3.4."}), "tor version: no version in its output"},
      {lines({"out Tor version 0.4.9.3.", "flood 4076"}),
       "tor version: more than 4096 bytes of output"},
  };
  for (const Case& c : cases) {
    Fixture fixture("version-why");
    fixture.installTor("hang\n[version]\n" + c.versionSection);
    HelperProcess helper(fixture.environment());
    helper.request(R"({"cmd":"version"})");
    EXPECT_EQ(helper.nextEvent(), versionReply(""));
    helper.closeInput();
    EXPECT_TRUE(helper.wait());
    const std::vector<std::string> log = logMessages(fixture.log());
    EXPECT_EQ(std::count_if(log.begin(), log.end(),
                            [](const std::string& m) { return m.starts_with("tor version: "); }),
              1);
    EXPECT_TRUE(contains(log, c.logged)) << c.versionSection;
  }
}

TEST(Version, WithoutTorTheVersionIsEmpty) {
  Fixture fixture("version-missing");
  HelperProcess helper(fixture.environment());
  helper.request(R"({"cmd":"version"})");
  EXPECT_EQ(helper.nextEvent(), versionReply(""));
  helper.closeInput();
  EXPECT_TRUE(helper.wait());
  // The start's own error, which names the program.
  const std::vector<std::string> log = logMessages(fixture.log());
  EXPECT_TRUE(std::any_of(log.begin(), log.end(), [&](const std::string& m) {
    return m.starts_with("tor version: ") && m.find(utf8(fixture.torPath())) != std::string::npos;
  })) << fixture.log();
}

// Every request runs Tor anew, with the single argument, in the helper's own
// working directory; a chatty standard error cannot block it.
TEST(Version, RunsTheProbeForEachRequest) {
  Fixture fixture("version-twice");
  std::string chatty;
  for (int i = 0; i < 2000; ++i) chatty += "err " + std::string(100, 'e') + "\n";
  fixture.installTor("hang\n[version]\n" + chatty +
                     lines({"record " + fixture.path("record"), "out Tor version 0.4.9.3."}));
  HelperProcess helper(fixture.environment(), utf8(fixture.root()));
  helper.request(R"({"cmd":"version"})");
  EXPECT_EQ(helper.nextEvent(), versionReply("0.4.9.3"));
  const StandInRecord first = parseRecord(fixture.readFile("record"));
  helper.request(R"({"cmd":"version"})");
  EXPECT_EQ(helper.nextEvent(), versionReply("0.4.9.3"));
  const StandInRecord second = parseRecord(fixture.readFile("record"));
  EXPECT_NE(first.pid, second.pid);
  EXPECT_EQ(first.args, std::vector<std::string>{"--version"});
  EXPECT_EQ(std::filesystem::path(first.cwd), fixture.root());
  helper.closeInput();
  EXPECT_TRUE(helper.wait());
}

// The stand-in answers only once the test lets it: `status`, sent while it
// waits, must come after the version.
TEST(Version, HoldsLaterRequestsUntilItEnds) {
  Fixture fixture("version-order");
  fixture.installTor("hang\n[version]\n" +
                     lines({"touch " + fixture.path("probed"), "waitfile " + fixture.path("answer"),
                            "out Tor version 0.4.9.3."}));
  HelperProcess helper(fixture.environment());
  helper.request(R"({"cmd":"version"})");
  helper.request(R"({"cmd":"status"})");
  ASSERT_TRUE(fixture.waitForFile("probed"));
  std::ofstream(fromUtf8(fixture.path("answer"))).close();
  EXPECT_EQ(helper.nextEvent(), versionReply("0.4.9.3"));
  EXPECT_TRUE(helper.nextEvent().value_or("").starts_with(kUnreadyStatusStart));
  helper.closeInput();
  EXPECT_TRUE(helper.wait());
}

// A version probe whose threads cannot all start reports no version and
// leaves no probe running; the next probe works.
TEST(VersionProbe, WithoutItsThreadsReportsNoVersion) {
  Fixture fixture("probe-threads");
  fixture.installTor(lines({"[version]", "out Tor version 0.4.9.3."}));
  const std::string tor = utf8(fixture.torPath());
  // The probe runs in this process: the stand-in finds its script through ours.
  setEnvironment("VELMORA_TORDOUBLE_SCRIPT", fixture.path("script.txt"));
  const auto noChildLeft = [] { return childProcesses(platform::currentProcessId()).empty(); };
  for (int failing = 1; failing <= 2; ++failing) {  // a reader for each stream
    SCOPED_TRACE("thread " + std::to_string(failing));
    EXPECT_EQ(probeTorVersion(tor, std::chrono::seconds(10), failingStarter(failing)), "");
    EXPECT_TRUE(eventually(noChildLeft));
    EXPECT_EQ(probeTorVersion(tor, std::chrono::seconds(10)), "0.4.9.3");
  }
}

// Output without end fails the probe as soon as it passes the cap, long
// before the time limit, and the flooding Tor is terminated.
TEST(VersionProbe, AFloodingProbeIsGivenUpAtTheCap) {
  Fixture fixture("probe-flood");
  fixture.installTor(lines({"[version]", "floodnolf 1000000000000000"}));
  setEnvironment("VELMORA_TORDOUBLE_SCRIPT", fixture.path("script.txt"));
  EXPECT_EQ(probeTorVersion(utf8(fixture.torPath()), std::chrono::hours(1)), "");
  EXPECT_TRUE(eventually([] { return childProcesses(platform::currentProcessId()).empty(); }));
}

// A Tor that never ends would hold every later request, `stop` included:
// the probe is given up at its time limit, and that Tor is terminated.
TEST(VersionProbe, AHangingProbeIsGivenUpAtItsLimit) {
  Fixture fixture("probe-hang");
  fixture.installTor(lines({"[version]", "out Tor version 0.4.9.3.", "hang"}));
  setEnvironment("VELMORA_TORDOUBLE_SCRIPT", fixture.path("script.txt"));
  EXPECT_EQ(probeTorVersion(utf8(fixture.torPath()), std::chrono::milliseconds(100)), "");
  EXPECT_TRUE(eventually([] { return childProcesses(platform::currentProcessId()).empty(); }));
}

}  // namespace
}  // namespace velmora::testing
