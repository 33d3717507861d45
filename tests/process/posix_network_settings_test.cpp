// What only Linux shows of a Tor started with a bridge and proxy credentials:
// its command line as every user of the machine can read it, and its
// inherited input.

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "fixture.h"
#include "script_lines.h"
#include "stand_in_record.h"

namespace velmora::testing {
namespace {

TEST(PosixNetworkSettings, TheCommandLineOthersCanReadHoldsNoBridgeAndNoCredentials) {
  Fixture fixture("network-cmdline");
  // Tor's input is left unread, so it stays the pipe the helper fills.
  fixture.installTor(lines({"record " + fixture.path("record"), "hang"}));
  HelperProcess helper(fixture.environment());
  helper.request(
      R"({"cmd":"start","bridges":["198.51.100.7:9001 0123456789ABCDEF0123456789ABCDEF01234567"],)"
      R"("proxy":"socks5://alice:hunter2%21@192.0.2.5:1080"})");
  ASSERT_TRUE(helper.nextEvent());
  const StandInRecord record = waitForRecord(fixture);
  ASSERT_FALSE(record.cwd.empty()) << "no whole record";

  std::ifstream in("/proc/" + std::to_string(record.pid) + "/cmdline", std::ios::binary);
  std::ostringstream cmdline;
  cmdline << in.rdbuf();
  ASSERT_NE(cmdline.str().find(std::string("--Socks5Proxy") + '\0' + "192.0.2.5:1080"),
            std::string::npos)
      << cmdline.str();
  EXPECT_EQ(cmdline.str().find("alice"), std::string::npos);
  EXPECT_EQ(cmdline.str().find("hunter2"), std::string::npos);
  for (const char* bridge : {"Bridge", "198.51.100.7", "0123456789ABCDEF", "UseBridges"}) {
    EXPECT_EQ(cmdline.str().find(bridge), std::string::npos) << bridge;
  }
  EXPECT_TRUE(record.descriptors.at(0).starts_with("pipe:")) << record.descriptors.at(0);
  EXPECT_NE(record.descriptors.at(0), record.descriptors.at(1));
  helper.closeInput();
  EXPECT_TRUE(helper.wait());
}

}  // namespace
}  // namespace velmora::testing
