// What only POSIX shows: the descriptors Tor inherits, and deaths by signal.

#include <gtest/gtest.h>

#include "fixture.h"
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
  ASSERT_TRUE(fixture.waitForFile("record"));
  const StandInRecord record = parseRecord(fixture.readFile("record"));
  ASSERT_EQ(record.descriptors.size(), 3u) << fixture.readFile("record");
  EXPECT_EQ(record.descriptors.at(0), "/dev/null");
  EXPECT_TRUE(record.descriptors.at(1).starts_with("pipe:"));
  EXPECT_EQ(record.descriptors.at(2), record.descriptors.at(1));
  helper.closeInput();
  EXPECT_TRUE(helper.wait());
}

TEST(PosixLaunch, ADeathBySignalIsNamed) {
  Fixture fixture("signal");
  fixture.installTor(lines({"record " + fixture.path("record"), "out " + bootstrapLine(100, "Done"), "hang"}));
  HelperProcess helper(fixture.environment());
  helper.request(R"({"cmd":"start"})");
  ASSERT_TRUE(helper.nextEventStartingWith(R"({"event":"ready")"));
  ASSERT_TRUE(fixture.waitForFile("record"));
  killOutright(parseRecord(fixture.readFile("record")).pid);
  EXPECT_EQ(helper.nextEventStartingWith(R"({"event":"error")"),
            R"x({"event":"error","message":"Tor stopped unexpectedly: signal: killed ()x" +
                bootstrapLine(100, "Done") + R"x()"})x");
  helper.closeInput();
  EXPECT_TRUE(helper.wait());
}

}  // namespace
}  // namespace velmora::testing
