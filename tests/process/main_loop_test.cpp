// The helper as a native-messaging host: frames in, events out, its log, and
// its shutdown when the extension goes away.

#include <fstream>

#include <gtest/gtest.h>

#include "fixture.h"
#include "log_lines.h"

namespace velmora::testing {
namespace {

std::string banner(const HelperProcess& helper) {
  return "velmora-tor-helper 1.0.0 started (pid " +
         std::to_string(const_cast<HelperProcess&>(helper).process().pid()) + ")";
}

TEST(MainLoop, InputClosedAtOnceLogsStartAndShutdownOnly) {
  Fixture fixture("closed");
  HelperProcess helper(fixture.environment());
  helper.closeInput();
  EXPECT_TRUE(helper.outputEnded());
  EXPECT_TRUE(helper.wait());
  EXPECT_EQ(logMessages(fixture.log()),
            (std::vector<std::string>{banner(helper), "extension disconnected; stopping tor"}));
}

TEST(MainLoop, AnswersStatusStopAndUnknownCommands) {
  Fixture fixture("answers");
  HelperProcess helper(fixture.environment());
  const std::vector<std::pair<std::string, std::string>> exchanges = {
      {R"({"cmd":"status"})", kIdleStatus},
      {R"({"cmd":"stop"})", R"({"event":"stopped"})"},
      {R"({"cmd":"Stop"})", R"({"event":"error","message":"unknown command: Stop"})"},
      {R"({})", R"({"event":"error","message":"unknown command: "})"},
      {R"({"cmd":""})", R"({"event":"error","message":"unknown command: "})"},
      {R"({"CMD":"status","other":[1,{"x":null}]})", kIdleStatus},
      {R"({"cmd":"a","cmd":"<b>&"})",
       R"({"event":"error","message":"unknown command: \u003cb\u003e\u0026"})"},
      {"null", R"({"event":"error","message":"unknown command: "})"},
  };
  for (const auto& [request, reply] : exchanges) {
    helper.request(request);
    EXPECT_EQ(helper.nextEvent(), reply) << request;
  }
  helper.closeInput();
  EXPECT_TRUE(helper.outputEnded());
  EXPECT_TRUE(helper.wait());
  const auto log = logMessages(fixture.log());
  EXPECT_TRUE(contains(log, "request: status"));
  EXPECT_TRUE(contains(log, "request: Stop"));
  EXPECT_TRUE(contains(log, "request: "));
  EXPECT_FALSE(contains(log, "tor stopped"));
  EXPECT_EQ(log.back(), "extension disconnected; stopping tor");
}

// Length bytes 0x0A and 0x1A, CR LF inside a body, and a reply whose own
// header holds 0x0A must cross the pipes unchanged (no text-mode translation).
TEST(MainLoop, FramesPassAsBinary) {
  Fixture fixture("binary");
  HelperProcess helper(fixture.environment());
  const std::string tenBytes = R"({"cmd":""})";
  ASSERT_EQ(tenBytes.size(), 0x0Au);
  helper.request(tenBytes);
  EXPECT_EQ(helper.nextEvent(), R"({"event":"error","message":"unknown command: "})");

  std::string withCrLf = "{\r\n\"cmd\":\"status\"\r\n}";
  withCrLf.append(0x1A - withCrLf.size(), ' ');
  helper.request(withCrLf);
  EXPECT_EQ(helper.nextEvent(), kIdleStatus);

  // A reply of 0x10A bytes: its header is 0A 01 00 00.
  const std::string emptyReply = R"({"event":"error","message":"unknown command: "})";
  const std::string cmd(0x10A - emptyReply.size(), 'z');
  helper.request(R"({"cmd":")" + cmd + R"("})");
  const auto reply = helper.nextEvent();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->size(), 0x10Au);
  helper.closeInput();
  EXPECT_TRUE(helper.wait());
}

TEST(MainLoop, BadFramesEndTheLoopWithTheirReason) {
  struct Case {
    std::string bytes;
    std::string logged;  // "" when nothing is logged for the failure
  };
  const std::vector<Case> cases = {
      {std::string("\0\0\0\0", 4), "read: bad message size 0"},
      {std::string("\x01\x00\x01\x00", 4), "read: bad message size 65537"},
      {"\xff\xff\xff\xff", "read: bad message size 4294967295"},
      {frameOf(R"({"cmd":5})"), "read: json: cannot decode number into the string cmd"},
      {frameOf(R"({"cmd":"status"} x)"), "read: invalid character 'x' after top-level value"},
      {std::string("\x0f\x00\x00", 3), ""},          // the input ends inside a header
      {std::string("\x0a\x00\x00\x00{\"c", 7), ""},  // ... or inside a body
  };
  for (const Case& c : cases) {
    Fixture fixture("badframe");
    HelperProcess helper(fixture.environment());
    helper.writeRaw(c.bytes);
    helper.closeInput();
    EXPECT_TRUE(helper.outputEnded());
    EXPECT_TRUE(helper.wait());
    std::vector<std::string> expected = {banner(helper)};
    if (!c.logged.empty()) expected.push_back(c.logged);
    expected.push_back("extension disconnected; stopping tor");
    EXPECT_EQ(logMessages(fixture.log()), expected);
  }
}

TEST(MainLoop, ABadFrameEndsTheHelperEvenWithInputLeft) {
  Fixture fixture("badframe-open");
  HelperProcess helper(fixture.environment());
  helper.writeRaw(std::string("\0\0\0\0", 4) + frameOf(R"({"cmd":"status"})"));
  EXPECT_TRUE(helper.outputEnded());  // no reply, although the input is still open
  EXPECT_TRUE(helper.wait());
}

TEST(MainLoop, EmptiesAnEarlierLog) {
  Fixture fixture("truncate");
  std::filesystem::create_directories(fixture.stateDir());
  {
    std::ofstream old(fixture.stateDir() / "helper.log");
    old << "old line one\nold line two\n";
  }
  HelperProcess helper(fixture.environment());
  helper.closeInput();
  EXPECT_TRUE(helper.wait());
  const auto log = logMessages(fixture.log());
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.front(), banner(helper));
  EXPECT_FALSE(contains(log, "old line one"));
}

TEST(MainLoop, RunsWithoutALogWhenTheStateDirectoryCannotBeMade) {
  Fixture fixture("nostate");
  std::ofstream(fixture.root() / "file") << "a file where a directory should be";
  Environment environment = fixture.environment();
  environment[0].second = fixture.path("file/state");
  HelperProcess helper(environment);
  helper.request(R"({"cmd":"status"})");
  EXPECT_EQ(helper.nextEvent(), kIdleStatus);
  helper.request(R"({"cmd":"stop"})");
  EXPECT_EQ(helper.nextEvent(), R"({"event":"stopped"})");
  helper.request(R"({"cmd":"nope"})");
  EXPECT_EQ(helper.nextEvent(), R"({"event":"error","message":"unknown command: nope"})");
  helper.closeInput();
  EXPECT_TRUE(helper.wait());
}

// A command that carries line breaks or terminal escapes stays on its own
// line, so nobody can plant entries the helper never wrote.
TEST(MainLoop, ACommandCannotForgeLogLines) {
  Fixture fixture("forge");
  HelperProcess helper(fixture.environment());
  helper.request(R"({"cmd":"x\n2026/01/01 00:00:00 tor stopped\r\u001b[2K"})");
  EXPECT_EQ(
      helper.nextEvent(),
      R"({"event":"error","message":"unknown command: x\n2026/01/01 00:00:00 tor stopped\r\u001b[2K"})");
  helper.closeInput();
  EXPECT_TRUE(helper.wait());
  EXPECT_EQ(logMessages(fixture.log()),
            (std::vector<std::string>{banner(helper),
                                      R"(request: x\n2026/01/01 00:00:00 tor stopped\r\u001b[2K)",
                                      "extension disconnected; stopping tor"}));
}

TEST(MainLoop, LogLinesEndWithLineFeedOnly) {
  Fixture fixture("lf");
  HelperProcess helper(fixture.environment());
  helper.request(R"({"cmd":"status"})");
  EXPECT_TRUE(helper.nextEvent());
  helper.closeInput();
  EXPECT_TRUE(helper.wait());
  const std::string log = fixture.log();
  EXPECT_EQ(log.find('\r'), std::string::npos);
  EXPECT_EQ(logMessages(log).size(), 3u);
}

}  // namespace
}  // namespace velmora::testing
