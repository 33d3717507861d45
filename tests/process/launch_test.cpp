// `start` with the Tor stand-in as Tor: the launch, its command line, the
// bootstrap events, the record, `stop`, and exits that nobody asked for.

#include <algorithm>
#include <fstream>

#include <gtest/gtest.h>

#include "fixture.h"
#include "log_lines.h"
#include "native_path.h"
#include "os_probe.h"
#include "script_lines.h"
#include "stand_in_record.h"
#include "tor_command_line.h"

namespace velmora::testing {
namespace {

const std::string kStarting = R"({"event":"progress","percent":0,"summary":"Starting Tor"})";

// The 3 covers the two quotes and the colon around the key. In {"event":"ready","socksPort":9050}
// the quoted key starts at 17, so the number is read from 17 + 9 + 3 = 29 and ends at the brace. A
// missing key gives -1.
std::int64_t numberAfter(const std::string& json, const std::string& key) {
  const auto at = json.find("\"" + key + "\":");
  if (at == std::string::npos) return -1;
  return std::stoll(json.substr(at + key.size() + 3));
}

TEST(Launch, BootstrapsToReadyWithTheDocumentedCommandLine) {
  Fixture fixture("ready");
  fixture.installTor(
      lines({"record " + fixture.path("record"), "out " + bootstrapLine(5, "Connecting to a relay"),
             "out " + bootstrapLine(100, "Done"), "hang"}));
  HelperProcess helper(fixture.environment());
  helper.request(R"({"cmd":"start"})");
  EXPECT_EQ(helper.nextEvent(), kStarting);
  EXPECT_EQ(helper.nextEvent(),
            R"({"event":"progress","percent":5,"summary":"Connecting to a relay"})");
  EXPECT_EQ(helper.nextEvent(), R"({"event":"progress","percent":100,"summary":"Done"})");
  const auto ready = helper.nextEvent();
  ASSERT_TRUE(ready && ready->starts_with(R"({"event":"ready","socksPort":)"))
      << ready.value_or("none");
  const std::int64_t socksPort = numberAfter(*ready, "socksPort");

  const StandInRecord record = waitForRecord(fixture);
  ASSERT_FALSE(record.cwd.empty()) << "no whole record";
  ASSERT_EQ(record.args.size(), 27u);
  const std::string controlAddress = torFlagValue(record.args, "--ControlPort");
  ASSERT_TRUE(controlAddress.starts_with("127.0.0.1:")) << controlAddress;
  const std::int64_t controlPort = std::stoll(controlAddress.substr(10));
  // The control port is known only from the arguments themselves, so this comparison cannot prove
  // it right; the log line checked at the end must name the same one. ownerPid is the helper's
  // pid, which Tor watches in order to end when the helper is gone.
  const std::vector<std::string> expected = expectedTorArguments(
      {.stateDir = native(fixture.stateDir()),
       .bundleDir = native(fixture.bundleDir()),
       .separator = static_cast<char>(std::filesystem::path::preferred_separator),
       .socksPort = socksPort,
       .controlPort = controlPort,
       .ownerPid = helper.process().pid()});
  EXPECT_EQ(record.args, expected);
  EXPECT_NE(controlPort, socksPort);
  EXPECT_EQ(std::filesystem::path(record.cwd), fixture.torPath().parent_path());
  EXPECT_TRUE(std::filesystem::is_directory(fixture.stateDir() / "data"));
  // This path is what Tor gets as its -f file. It must stay absent, so that no settings come from
  // a file.
  EXPECT_FALSE(std::filesystem::exists(fixture.stateDir() / "no-torrc"));

  // A start while Tor is ready repeats the same ready event, port included, and launches nothing
  // new.
  helper.request(R"({"cmd":"start"})");
  EXPECT_EQ(helper.nextEvent(), *ready);
  helper.request(R"({"cmd":"status"})");
  EXPECT_EQ(
      helper.nextEvent(),
      R"({"connected":true,"event":"status","percent":100,"ready":true,"running":true,"socksPort":)" +
          std::to_string(socksPort) + "}");
  helper.request(R"({"cmd":"stop"})");
  EXPECT_EQ(helper.nextEvent(), R"({"event":"stopped"})");
  EXPECT_TRUE(eventually([&] { return processGone(record.pid); }));
  // Stopping again is no error: the reply is the same though no Tor runs any more.
  helper.request(R"({"cmd":"stop"})");
  EXPECT_EQ(helper.nextEvent(), R"({"event":"stopped"})");
  // The percent and the port of the last run stay in the status after a stop; only connected,
  // ready and running say that it is over.
  helper.request(R"({"cmd":"status"})");
  EXPECT_EQ(
      helper.nextEvent(),
      R"({"connected":false,"event":"status","percent":100,"ready":false,"running":false,"socksPort":)" +
          std::to_string(socksPort) + "}");
  helper.closeInput();
  EXPECT_TRUE(helper.outputEnded());  // and no error event for the stopped Tor
  EXPECT_TRUE(helper.wait());

  const auto log = logMessages(fixture.log());
  EXPECT_TRUE(contains(log, "tor pid " + std::to_string(record.pid) + " socks " +
                                std::to_string(socksPort) + " control " +
                                std::to_string(controlPort)));
  EXPECT_TRUE(contains(log, "tor: " + bootstrapLine(100, "Done")));
  // One entry for two stop requests and a shutdown: it is logged only when there was a Tor to
  // stop.
  EXPECT_EQ(std::count(log.begin(), log.end(), "tor stopped"), 1);
}

TEST(Launch, StartWhileBootstrappingReportsTheRecordedPercent) {
  Fixture fixture("bootstrapping");
  fixture.installTor(lines({"out " + bootstrapLine(10, "Connected"), "hang"}));
  HelperProcess helper(fixture.environment());
  helper.request(R"({"cmd":"start"})");
  EXPECT_EQ(helper.nextEvent(), kStarting);
  EXPECT_EQ(helper.nextEvent(), R"({"event":"progress","percent":10,"summary":"Connected"})");
  // The repeated start answers with the percent reached so far but with the plain summary
  // "Starting", not Tor's last one.
  helper.request(R"({"cmd":"start"})");
  EXPECT_EQ(helper.nextEvent(), R"({"event":"progress","percent":10,"summary":"Starting"})");
  helper.request(R"({"cmd":"newIdentity"})");
  EXPECT_EQ(helper.nextEvent(),
            R"({"event":"identity","message":"Tor is not connected","ok":false})");
  helper.closeInput();
  EXPECT_TRUE(helper.wait());
  EXPECT_EQ(logMessages(fixture.log()).back(), "tor stopped");
}

TEST(Launch, TakesProgressOnlyFromTorsOwnReports) {
  Fixture fixture("lines");
  const std::string hostile =
      "Dec 15 18:00:01.000 [warn] The https proxy sent back an unexpected status code 403 "
      "(\"Bootstrapped 100% (done): Done\"). Closing.";
  const std::string last = bootstrapLine(100, "again");
  // Only a notice with a timestamp, one to three digits up to 100 and a colon counts, from either
  // output stream. That drops the first five lines and later 101 and 999. 20 passes from standard
  // error, and 30 passes without its carriage return. 25 is dropped because progress never goes
  // back, but a second 30 passes since it is not lower. After 100 and the ready event, neither 95
  // nor another 100 gives an event.
  fixture.installTor(lines({
      "out " + hostile,
      "out Dec 15 18:00:01.000 [warn] Bootstrapped 100% (done): Done",
      "out Bootstrapped 100% (done): Done",
      "out Dec 15 18:00:01.000 [notice] Bootstrapped 1000% (x): too many digits",
      "out Dec 15 18:00:01.000 [notice] Bootstrapped 7% without a colon",
      "err " + bootstrapLine(20, "on stderr"),
      "out " + bootstrapLine(30, "crlf\\r"),
      "out " + bootstrapLine(101, "past the end"),
      "out " + bootstrapLine(999, "far past"),
      "out " + bootstrapLine(25, "back"),
      "out " + bootstrapLine(30, "same again"),
      "out " + bootstrapLine(100, "Done"),
      "out " + bootstrapLine(95, "after ready"),
      "out " + last,
      "exit 1",
  }));
  HelperProcess helper(fixture.environment());
  helper.request(R"({"cmd":"start"})");
  const std::vector<std::string> expected = {
      kStarting,
      R"({"event":"progress","percent":20,"summary":"on stderr"})",
      R"({"event":"progress","percent":30,"summary":"crlf"})",
      R"({"event":"progress","percent":30,"summary":"same again"})",
      R"({"event":"progress","percent":100,"summary":"Done"})",
  };
  for (const std::string& event : expected) EXPECT_EQ(helper.nextEvent(), event);
  EXPECT_TRUE(helper.nextEvent().value_or("").starts_with(R"({"event":"ready")"));
  // The exit is reported once every line was read: nothing came in between.
  const std::string stopped = "Tor stopped unexpectedly: exit status 1 (" + last + ")";
  EXPECT_EQ(helper.nextEvent(), R"({"event":"error","message":")" + stopped + R"("})");
  helper.closeInput();
  EXPECT_TRUE(helper.wait());
  // A line that is refused as progress is still copied into the log.
  EXPECT_TRUE(contains(logMessages(fixture.log()), "tor: " + hostile));
}

TEST(Launch, MissingTorIsReportedAndNothingIsRecorded) {
  Fixture fixture("missing");
  HelperProcess helper(fixture.environment());
  helper.request(R"({"cmd":"start"})");
  const std::string message = "Tor is not installed for Velmora (missing " +
                              native(fixture.torPath()) + "). Re-run the Velmora Tor installer.";
  const auto event = helper.nextEvent();
  ASSERT_TRUE(event);
  // Stops before the path, which JSON escapes where it contains backslashes; the log check below
  // compares the message with the path as it is.
  EXPECT_NE(
      event->find(R"({"event":"error","message":"Tor is not installed for Velmora (missing )"),
      std::string::npos);
  // The failed start must leave the state untouched: percent and port are still 0.
  helper.request(R"({"cmd":"status"})");
  EXPECT_EQ(
      helper.nextEvent(),
      R"({"connected":false,"event":"status","percent":0,"ready":false,"running":false,"socksPort":0})");
  helper.closeInput();
  EXPECT_TRUE(helper.wait());
  EXPECT_TRUE(contains(logMessages(fixture.log()), "start failed: " + message));
}

TEST(Launch, UnexpectedExitsAreReportedWithTheLastLine) {
  struct Case {
    std::string script;
    std::string message;
  };
  // The last line read goes into the brackets, and without one there are no brackets. Exit status
  // 0 is left out of the message, so "exit 0" alone gives just "Tor stopped unexpectedly". "100%
  // sure" must come through with its percent sign intact. A line of 65535 characters is still
  // taken whole, while one of 70000 is not, and then "before" remains the last line.
  const std::vector<Case> cases = {
      {lines({"out one", "out two", "out three", "err four", "out five", "out six", "exit 1"}),
       "Tor stopped unexpectedly: exit status 1 (six)"},
      {lines({"exit 0"}), "Tor stopped unexpectedly"},
      {lines({"out 100% sure", "exit 0"}), "Tor stopped unexpectedly (100% sure)"},
      // After an over-long line nothing more is read, but Tor is not blocked:
      // the megabyte after it drains and the exit is still seen.
      {lines({"out before", "longline 70000", "flood 1000000", "out after", "exit 3"}),
       "Tor stopped unexpectedly: exit status 3 (before)"},
      {lines({"out last words", "longline 65535", "exit 4"}),
       "Tor stopped unexpectedly: exit status 4 (" + std::string(65535, 'y') + ")"},
  };
  for (const Case& c : cases) {
    Fixture fixture("exit");
    fixture.installTor(c.script);
    HelperProcess helper(fixture.environment());
    helper.request(R"({"cmd":"start"})");
    EXPECT_EQ(helper.nextEvent(), kStarting);
    EXPECT_EQ(helper.nextEventStartingWith(R"({"event":"error")"),
              R"({"event":"error","message":")" + c.message + R"("})");
    helper.request(R"({"cmd":"status"})");
    EXPECT_TRUE(
        helper.nextEventStartingWith(kUnreadyStatusStart).value_or("").find(R"("running":false)") !=
        std::string::npos);
    // The line is logged once the event is out, so it may trail it a moment.
    EXPECT_TRUE(eventually([&] { return contains(logMessages(fixture.log()), c.message); }))
        << c.message.substr(0, 60);
    helper.closeInput();
    EXPECT_TRUE(helper.wait());
    // "tor stopped" belongs to a Tor that the helper stopped; one that ended by itself must not
    // produce it, not even when the input closes.
    EXPECT_FALSE(contains(logMessages(fixture.log()), "tor stopped"));
  }
}

TEST(Launch, StartsAfreshAfterAnUnexpectedExit) {
  Fixture fixture("restart");
  // waitfile holds the exit back until the test has seen the ready event, so the two cannot come
  // too close together.
  fixture.installTor(lines(
      {"out " + bootstrapLine(100, "Done"), "waitfile " + fixture.path("release"), "exit 2"}));
  HelperProcess helper(fixture.environment());
  helper.request(R"({"cmd":"start"})");
  EXPECT_TRUE(helper.nextEventStartingWith(R"({"event":"ready")"));
  std::ofstream(fixture.root() / "release").close();
  EXPECT_TRUE(helper.nextEventStartingWith(
      R"({"event":"error","message":"Tor stopped unexpectedly: exit status 2)"));
  helper.request(R"({"cmd":"newIdentity"})");
  EXPECT_EQ(helper.nextEvent(),
            R"({"event":"identity","message":"Tor is not connected","ok":false})");
  helper.request(R"({"cmd":"start"})");
  EXPECT_EQ(helper.nextEvent(), kStarting);
  EXPECT_TRUE(helper.nextEventStartingWith(R"({"event":"ready")"));
  helper.closeInput();
  EXPECT_TRUE(helper.wait());
}

TEST(Launch, ShutdownStopsTor) {
  struct Case {
    std::string ending;  // how the extension goes away
    std::vector<std::string> tail;
  };
  // Closing the input and a message of length 0 must lead to the same shutdown, the second with a
  // read error logged first. The explicit length 4 is needed because a string made from the
  // literal alone would end at its first zero byte and be empty.
  const std::vector<Case> cases = {
      {"", {"extension disconnected; stopping tor", "tor stopped"}},
      {std::string("\0\0\0\0", 4),
       {"read: bad message size 0", "extension disconnected; stopping tor", "tor stopped"}},
  };
  for (const Case& c : cases) {
    Fixture fixture("shutdown");
    fixture.installTor(lines({"record " + fixture.path("record"), "hang"}));
    HelperProcess helper(fixture.environment());
    helper.request(R"({"cmd":"start"})");
    EXPECT_EQ(helper.nextEvent(), kStarting);
    const std::int64_t torPid = waitForRecord(fixture).pid;
    ASSERT_NE(torPid, 0) << "no whole record";
    helper.writeRaw(c.ending);
    helper.closeInput();
    EXPECT_TRUE(helper.outputEnded());
    EXPECT_TRUE(helper.wait());
    EXPECT_TRUE(eventually([&] { return processGone(torPid); }));
    auto log = logMessages(fixture.log());
    // Must end the test when the log is too short, or the iterator below would point before its
    // beginning.
    ASSERT_GE(log.size(), c.tail.size());
    EXPECT_EQ(
        std::vector<std::string>(log.end() - static_cast<std::ptrdiff_t>(c.tail.size()), log.end()),
        c.tail);
  }
}

// The browser kills a host that lingers, and a user may end it by hand: Tor
// must go with it at once, not only at its next owner check.
TEST(Launch, TorDiesWithAHelperThatIsKilledOutright) {
  Fixture fixture("killed");
  fixture.installTor(lines({"record " + fixture.path("record"), "hang"}));
  HelperProcess helper(fixture.environment());
  helper.request(R"({"cmd":"start"})");
  EXPECT_EQ(helper.nextEvent(), kStarting);
  const std::int64_t torPid = waitForRecord(fixture).pid;
  ASSERT_NE(torPid, 0) << "no whole record";
  // Proves that Tor was alive before the kill; otherwise an earlier exit would pass for the effect
  // tested here.
  ASSERT_FALSE(processGone(torPid));
  killOutright(helper.process().pid());
  // A killed helper does not end with success, and it gets no chance to stop Tor itself.
  EXPECT_FALSE(helper.wait());
  // The stand-in never checks its owner, so only the kill-on-exit link can end it.
  EXPECT_TRUE(eventually([&] { return processGone(torPid); }, std::chrono::seconds(10)));
}

// A relative state folder is taken from the helper's working folder and made
// as it reads ("rel/../state": "rel", then "state" beside it); Tor gets its
// files as absolute paths, and the log lands there.
TEST(Launch, ARelativeStateDirectoryReachesTorAsAbsolutePaths) {
  for (const std::string stateDir : {"state", "rel/../state"}) {
    SCOPED_TRACE(stateDir);
    Fixture fixture("relative");
    fixture.installTor(lines({"record " + fixture.path("record"), "hang"}));
    Environment environment = fixture.environment();
    // Relies on the state folder being the first entry of the fixture's environment.
    environment[0].second = stateDir;
    HelperProcess helper(environment, utf8(fixture.root()));
    helper.request(R"({"cmd":"start"})");
    EXPECT_EQ(helper.nextEvent(), kStarting);
    const StandInRecord record = waitForRecord(fixture);
    ASSERT_FALSE(record.cwd.empty()) << "no whole record";
    // Both spellings must give the same path, so "rel/.." has to be gone from what Tor receives.
    EXPECT_EQ(torFlagValue(record.args, "-f"), native(fixture.stateDir() / "no-torrc"));
    EXPECT_EQ(torFlagValue(record.args, "--CookieAuthFile"),
              native(fixture.stateDir() / "control_auth_cookie"));
    EXPECT_EQ(torFlagValue(record.args, "--DataDirectory"), native(fixture.stateDir() / "data"));
    helper.closeInput();
    EXPECT_TRUE(helper.wait());
    EXPECT_TRUE(contains(logMessages(fixture.log()), "request: start"));
    // The "rel" folder must exist only for the spelling that goes through it.
    EXPECT_EQ(std::filesystem::is_directory(fixture.root() / "rel"), stateDir.starts_with("rel"));
  }
}

}  // namespace
}  // namespace velmora::testing
