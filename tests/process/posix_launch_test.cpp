// What only POSIX shows: the descriptors Tor inherits, and deaths by signal.

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "fixture.h"
#include "log_lines.h"
#include "os_probe.h"
#include "script_lines.h"
#include "stand_in_record.h"

namespace velmora::testing {
namespace {

// Tor gets /dev/null and the output pipe, never the browser's stdin or stdout
// and never helper.log.
TEST(PosixLaunch, TorInheritsOnlyNullInputAndTheOutputPipe) {
  Fixture fixture("fds");
  fixture.installTor(lines({"record " + fixture.path("record"), "hang"}));
  HelperProcess helper(fixture.environment());
  helper.request(R"({"cmd":"start"})");
  ASSERT_TRUE(helper.nextEvent());
  const StandInRecord record = waitForRecord(fixture);
  ASSERT_FALSE(record.cwd.empty()) << "no whole record";
  ASSERT_EQ(record.descriptors.size(), 3u) << fixture.readFile("record");
  EXPECT_EQ(record.descriptors.at(0), "/dev/null");
  EXPECT_TRUE(record.descriptors.at(1).starts_with("pipe:"));
  EXPECT_EQ(record.descriptors.at(2), record.descriptors.at(1));
  helper.closeInput();
  EXPECT_TRUE(helper.wait());
}

TEST(PosixLaunch, ADeathBySignalIsNamed) {
  Fixture fixture("signal");
  fixture.installTor(
      lines({"record " + fixture.path("record"), "out " + bootstrapLine(100, "Done"), "hang"}));
  HelperProcess helper(fixture.environment());
  helper.request(R"({"cmd":"start"})");
  ASSERT_TRUE(helper.nextEventStartingWith(R"({"event":"ready")"));
  const std::int64_t torPid = waitForRecord(fixture).pid;
  ASSERT_NE(torPid, 0) << "no whole record";
  killOutright(torPid);
  EXPECT_EQ(helper.nextEventStartingWith(R"({"event":"error")"),
            R"x({"event":"error","message":"Tor stopped unexpectedly: signal: killed ()x" +
                bootstrapLine(100, "Done") + R"x()"})x");
  helper.closeInput();
  EXPECT_TRUE(helper.wait());
}

// Tor as a wrapper script that leaves a process of its own behind, holding
// Tor's output pipe: whatever ends Tor ends that process too.
struct Leftover {
  std::string name;
  std::string torEnds;  // the script's last line
  std::string request;  // what the test sends after the first progress line
  std::string event;    // the event that shows Tor has ended
};

class Leftovers : public ::testing::TestWithParam<Leftover> {};

TEST_P(Leftovers, EndWithTor) {
  const Leftover& c = GetParam();
  Fixture fixture("leftover");
  std::filesystem::create_directories(fixture.torPath().parent_path());
  {
    std::ofstream script(fixture.torPath());
    script << "#!/bin/sh\n"
           << "sleep 3600 &\n"
           << "echo $! > '" << fixture.path("child.tmp") << "'\n"
           << "mv '" << fixture.path("child.tmp") << "' '" << fixture.path("child") << "'\n"
           << "echo '" << bootstrapLine(10, "Connected") << "'\n"
           << c.torEnds << "\n";
  }
  std::filesystem::permissions(fixture.torPath(), std::filesystem::perms::owner_all);
  HelperProcess helper(fixture.environment());
  helper.request(R"({"cmd":"start"})");
  ASSERT_TRUE(helper.nextEventStartingWith(R"({"event":"progress","percent":10)"));
  ASSERT_TRUE(fixture.waitForFile("child"));
  const std::int64_t child = std::stoll(fixture.readFile("child"));
  if (!c.request.empty()) helper.request(c.request);
  if (c.request.empty() && c.event.empty()) helper.closeInput();
  if (!c.event.empty()) {
    EXPECT_TRUE(helper.nextEventStartingWith(c.event));
  }
  EXPECT_TRUE(eventually([&] { return processGone(child); }));
  helper.closeInput();
  EXPECT_TRUE(helper.wait());
  EXPECT_TRUE(processGone(child));
}

INSTANTIATE_TEST_SUITE_P(
    PosixLaunch, Leftovers,
    ::testing::Values(
        Leftover{"stop", "exec sleep 3600", R"({"cmd":"stop"})", R"({"event":"stopped"})"},
        Leftover{"shutdown", "exec sleep 3600", "", ""},
        Leftover{"tor_exits", "exit 3", "",
                 R"x({"event":"error","message":"Tor stopped unexpectedly: exit status 3 ()x"}),
    [](const auto& param) { return param.param.name; });

}  // namespace
}  // namespace velmora::testing
