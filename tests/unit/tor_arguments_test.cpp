#include "tor/tor_arguments.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/system.h"
#include "tor_command_line.h"

namespace velmora {
namespace {

// The path written with the separator of the system the test runs on.
std::string native(std::string path) {
  if (platform::kPathStyle == PathStyle::windows) {
    for (char& c : path) {
      if (c == '/') c = '\\';
    }
  }
  return path;
}

TEST(TorArguments, AllArgumentsInOrder) {
  const std::vector<std::string> expected =
      testing::expectedTorArguments({.stateDir = native("/s"),
                                     .bundleDir = native("/b"),
                                     .separator = native("/")[0],
                                     .socksPort = 9150,
                                     .controlPort = 9151,
                                     .ownerPid = 4242});
  ASSERT_EQ(expected.size(), 27u);
  EXPECT_EQ(expected[3], native("/s/no-torrc"));
  EXPECT_EQ(expected[18], native("/b/data/geoip6"));
  // Trailing separators and "." components in the directories change nothing.
  const TorLaunchSettings settings[] = {
      {.files = slotFiles("/s", 1),
       .bundleDir = "/b",
       .socksPort = 9150,
       .controlPort = 9151,
       .ownerPid = 4242},
      {.files = slotFiles("/s/", 1),
       .bundleDir = "/b/./",
       .socksPort = 9150,
       .controlPort = 9151,
       .ownerPid = 4242},
  };
  for (const TorLaunchSettings& s : settings) {
    SCOPED_TRACE(s.files.stateDir + " " + s.bundleDir);
    EXPECT_EQ(torArguments(s), expected);
  }
}

// A later slot has its own data folder and cookie; no-torrc stays shared.
TEST(TorArguments, ALaterSlotKeepsItsOwnDataAndCookie) {
  const std::vector<std::string> args = torArguments({.files = slotFiles("/s", 3),
                                                      .bundleDir = "/b",
                                                      .socksPort = 9150,
                                                      .controlPort = 9151,
                                                      .ownerPid = 4242});
  EXPECT_EQ(args, testing::expectedTorArguments({.stateDir = native("/s"),
                                                 .bundleDir = native("/b"),
                                                 .separator = native("/")[0],
                                                 .socksPort = 9150,
                                                 .controlPort = 9151,
                                                 .ownerPid = 4242,
                                                 .slot = 3}));
  EXPECT_EQ(args[1], native("/s/no-torrc"));
  EXPECT_EQ(args[14], native("/s/data-3"));
}

TEST(TorArguments, NumbersInDecimal) {
  const std::vector<std::string> args = torArguments({.files = slotFiles("/s", 1),
                                                      .bundleDir = "/b",
                                                      .socksPort = 1,
                                                      .controlPort = 65535,
                                                      .ownerPid = 4294967296});
  ASSERT_EQ(args.size(), 27u);
  EXPECT_EQ(args[6], "127.0.0.1:1");
  EXPECT_EQ(args[8], "127.0.0.1:65535");
  EXPECT_EQ(args[24], "4294967296");
}

}  // namespace
}  // namespace velmora
