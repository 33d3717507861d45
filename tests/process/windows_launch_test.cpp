// What only Windows shows: exit codes beyond 16 bits, in hexadecimal.

#include <gtest/gtest.h>

#include "fixture.h"
#include "script_lines.h"

namespace velmora::testing {
namespace {

TEST(WindowsLaunch, LargeExitCodesReadInHex) {
  Fixture fixture("hexexit");
  fixture.installTor(lines({"out crashing", "exit 0xc0000005"}));
  HelperProcess helper(fixture.environment());
  helper.request(R"({"cmd":"start"})");
  EXPECT_EQ(
      helper.nextEventStartingWith(R"({"event":"error")"),
      R"x({"event":"error","message":"Tor stopped unexpectedly: exit status 0xc0000005 (crashing)"})x");
  helper.closeInput();
  EXPECT_TRUE(helper.wait());
}

}  // namespace
}  // namespace velmora::testing
