// The running helper, which holds the proxy's password all session, leaves
// no core file: the system says so of it.

#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "fixture.h"

namespace velmora::testing {
namespace {

TEST(NoDumps, TheRunningHelperHasNoRoomForACoreFile) {
  Fixture fixture("no-dumps");
  HelperProcess helper(fixture.environment());
  helper.request(R"({"cmd":"status"})");
  ASSERT_EQ(helper.nextEvent(), kIdleStatus);  // prepared by now
  std::ifstream limits("/proc/" + std::to_string(helper.process().pid()) + "/limits");
  // "Max core file size  <soft>  <hard>  bytes"; a hard limit of 0 holds for good.
  std::string soft;
  std::string hard;
  for (std::string line; std::getline(limits, line);) {
    if (line.starts_with("Max core file size")) std::istringstream(line.substr(18)) >> soft >> hard;
  }
  EXPECT_EQ(soft, "0");
  EXPECT_EQ(hard, "0");
  helper.closeInput();
  EXPECT_TRUE(helper.wait());
}

}  // namespace
}  // namespace velmora::testing
