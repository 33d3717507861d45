// Broken surroundings: each fault gives its stated error, and the helper goes
// on serving the requests after it.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "fixture.h"
#include "log_lines.h"
#include "native_path.h"
#include "os_probe.h"
#include "script_lines.h"
#include "soak_platform.h"
#include "stand_in_record.h"
#include "tor_command_line.h"

namespace velmora::testing {
namespace {

const std::string kNotConnected =
    R"({"event":"identity","message":"Tor is not connected","ok":false})";
const std::string kVersion = R"({"event":"version","tor":"0.4.8.10","version":"1.0.0"})";
const std::string kCookie = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

std::string errorEvent(const std::string& message) {
  return R"({"event":"error","message":")" + jsonText(message);
}

std::string identityFailure(const std::string& message) {
  return R"({"event":"identity","message":")" + jsonText(message);
}

void startToReady(HelperProcess& helper) {
  helper.request(R"({"cmd":"start"})");
  ASSERT_TRUE(helper.nextEventStartingWith(R"({"event":"ready")"));
}

TEST(Faults, UnusableStateDirectory) {
  Fixture fixture("fault-state");
  fixture.installTor(lines(
      {"out " + bootstrapLine(100, "Done"), "hang", "[version]", "out Tor version 0.4.8.10."}));
  std::ofstream(fixture.root() / "file") << "a file where a directory should be";
  Environment environment = fixture.environment();
  environment[0].second = utf8(fixture.root() / "file" / "state");
  HelperProcess helper(environment);
  expectReply(helper, R"({"cmd":"status"})", kIdleStatus);
  // No slot can be had there: the failure to make the folder, with its path.
  expectReply(helper, R"({"cmd":"start"})",
              errorEvent("mkdir " + native(fixture.root() / "file")));
  expectReply(helper, R"({"cmd":"status"})", kIdleStatus);
  expectReply(helper, R"({"cmd":"newIdentity"})", kNotConnected);
  expectReply(helper, R"({"cmd":"version"})", kVersion);
  expectReply(helper, R"({"cmd":"stop"})", R"({"event":"stopped"})");
  helper.closeInput();
  EXPECT_TRUE(helper.wait());
}

TEST(Faults, TorDeletedBetweenStarts) {
  Fixture fixture("fault-deleted");
  const std::string script = lines(
      {"out " + bootstrapLine(100, "Done"), "hang", "[version]", "out Tor version 0.4.8.10."});
  fixture.installTor(script);
  HelperProcess helper(fixture.environment());
  startToReady(helper);
  expectReply(helper, R"({"cmd":"stop"})", R"({"event":"stopped"})");
  // Tor may still be ending: on Windows its file cannot go before it has.
  ASSERT_TRUE(eventually([&] {
    std::error_code error;
    return std::filesystem::remove(fixture.torPath(), error) && !error;
  }));
  expectReply(helper, R"({"cmd":"start"})",
              errorEvent("Tor is not installed for Velmora (missing " + native(fixture.torPath()) +
                         "). Re-run the Velmora Tor installer.") +
                  R"("})");
  expectReply(
      helper, R"({"cmd":"status"})",
      R"({"connected":false,"event":"status","percent":100,"ready":false,"running":false,)");
  expectReply(helper, R"({"cmd":"version"})", R"({"event":"version","tor":"","version":"1.0.0"})");
  fixture.installTor(script);
  startToReady(helper);
  expectReply(helper, R"({"cmd":"version"})", kVersion);
  helper.closeInput();
  EXPECT_TRUE(helper.wait());
}

TEST(Faults, CookieMissingThenTruncated) {
  Fixture fixture("fault-cookie");
  fixture.installTor(lines(
      {"controllog " + fixture.path("control.log"),
       "reply 515 Authentication failed: Wrong length on authentication cookie.\\r\\n", "control",
       "out " + bootstrapLine(100, "Done"), "waitfile " + fixture.path("go"),
       "cookie " + kCookie.substr(0, 32), "touch " + fixture.path("cookie-written"), "hang"}));
  HelperProcess helper(fixture.environment());
  startToReady(helper);
  const std::string cookiePath = native(fixture.stateDir() / "control_auth_cookie");
  expectReply(helper, R"({"cmd":"newIdentity"})", identityFailure("open " + cookiePath + ": "));
  expectReply(helper, R"({"cmd":"status"})",
              R"({"connected":true,"event":"status","percent":100,"ready":true,"running":true,)");
  std::ofstream(fixture.root() / "go").close();
  ASSERT_TRUE(fixture.waitForFile("cookie-written"));
  // Half a cookie goes out as it is; Tor refuses it.
  expectReply(
      helper, R"({"cmd":"newIdentity"})",
      identityFailure(
          "tor control: 515 Authentication failed: Wrong length on authentication cookie.") +
          R"(","ok":false})");
  expectReply(helper, R"({"cmd":"status"})",
              R"({"connected":true,"event":"status","percent":100,"ready":true,"running":true,)");
  // Read before the end: the clean shutdown authenticates on the port too.
  EXPECT_EQ(logMessages(fixture.readFile("control.log")),
            std::vector<std::string>{"AUTHENTICATE " + kCookie.substr(0, 32) + "\\r\\n"});
  helper.closeInput();
  EXPECT_TRUE(helper.wait());
}

TEST(Faults, ControlPortClosingMidReply) {
  Fixture fixture("fault-control");
  fixture.installTor(
      lines({"cookie " + kCookie, "reply 250 OK\\r\\n", "replypartial 250 O", "replypartial 2",
             "control", "out " + bootstrapLine(100, "Done"), "hang"}));
  HelperProcess helper(fixture.environment());
  startToReady(helper);
  const std::string eof = R"({"event":"identity","message":"EOF","ok":false})";
  expectReply(helper, R"({"cmd":"newIdentity"})", eof);  // inside the reply to the signal
  expectReply(helper, R"({"cmd":"newIdentity"})", eof);  // inside the reply to the authentication
  expectReply(helper, R"({"cmd":"newIdentity"})", eof);  // closed at the first line
  expectReply(helper, R"({"cmd":"status"})",
              R"({"connected":true,"event":"status","percent":100,"ready":true,"running":true,)");
  expectReply(helper, R"({"cmd":"stop"})", R"({"event":"stopped"})");
  helper.closeInput();
  EXPECT_TRUE(helper.wait());
}

TEST(Faults, PathsWithSpacesAndNonAsciiLetters) {
  Fixture fixture("fault-names");
  fixture.installTor(
      lines({"record " + fixture.path("record"), "cookie " + kCookie, "reply 250 OK\\r\\n",
             "reply 250 OK\\r\\n", "control", "out " + bootstrapLine(100, "Fertig ü"), "hang",
             "[version]", "out Tor version 0.4.8.10."}));
  const std::filesystem::path bundle =
      fixture.root() / std::filesystem::path(u8"Velmora Bündel ñ 東京");
  const std::filesystem::path state = fixture.root() / std::filesystem::path(u8"État du Tor ø");
  std::filesystem::create_directories(bundle / "tor");
  std::filesystem::copy_file(fixture.torPath(), bundle / "tor" / fixture.torPath().filename());
  Environment environment = fixture.environment();
  environment[0].second = utf8(state);
  environment[1].second = utf8(bundle);

  HelperProcess helper(environment);
  helper.request(R"({"cmd":"start"})");
  EXPECT_EQ(helper.nextEventStartingWith(R"({"event":"progress","percent":100)"),
            R"({"event":"progress","percent":100,"summary":"Fertig ü"})");
  ASSERT_TRUE(helper.nextEventStartingWith(R"({"event":"ready")"));
  expectReply(helper, R"({"cmd":"newIdentity"})", R"({"event":"identity","ok":true})");
  expectReply(helper, R"({"cmd":"version"})", kVersion);
  const StandInRecord record = waitForRecord(fixture);
  ASSERT_FALSE(record.cwd.empty()) << "no whole record";
  ASSERT_EQ(record.args.size(), 27u);
  EXPECT_EQ(torFlagValue(record.args, "-f"), native(state / "no-torrc"));
  EXPECT_EQ(torFlagValue(record.args, "--GeoIPFile"), native(bundle / "data" / "geoip"));
  EXPECT_EQ(record.cwd, native(bundle / "tor"));
  helper.closeInput();
  EXPECT_TRUE(helper.wait());
  std::ifstream log(state / "helper.log");
  std::string first;
  std::getline(log, first);
  EXPECT_NE(first.find("velmora-tor-helper 1.0.0 started"), std::string::npos) << first;
}

// The browser closes its end of stdout while Tor's events fill the pipe and a
// write is blocked on it: that write fails, and the helper ends as when its
// input ends, though its input is still open: Tor is stopped, exit status 0.
TEST(Faults, StdoutClosedWhileEventsArePending) {
  Fixture fixture("fault-stdout");
  std::string script = "record " + fixture.path("record") + "\n";
  for (int step = 0; step < 5000; ++step)
    script += "out " + bootstrapLine(50, "step " + std::to_string(step)) + "\n";
  script += "hang\n";
  fixture.installTor(script);

  HelperProcess helper(fixture.environment(), "", {}, HelperProcess::Reading::onRequest);
  helper.request(R"({"cmd":"start"})");
  ASSERT_TRUE(eventually([&] { return pipeFull(helper.output()); }));
  helper.closeOutput();
  EXPECT_TRUE(helper.wait());

  // Tor's lines are logged by the output reader meanwhile; the rest is in order.
  std::vector<std::string> log = logMessages(fixture.log());
  std::erase_if(log, [](const std::string& line) { return line.starts_with("tor: "); });
  ASSERT_GE(log.size(), 3u);
  EXPECT_TRUE(log[log.size() - 3].starts_with("send: write ")) << log[log.size() - 3];
  EXPECT_EQ(log[log.size() - 2], "extension disconnected; stopping tor");
  EXPECT_EQ(log.back(), "tor stopped");
  const std::int64_t torPid = waitForRecord(fixture).pid;
  ASSERT_NE(torPid, 0) << "no whole record";
  EXPECT_TRUE(eventually([&] { return processGone(torPid); }));
}

}  // namespace
}  // namespace velmora::testing
