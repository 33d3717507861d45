// The version probe against Debian's real Tor, when it is installed.

#include <gtest/gtest.h>

#include "fixture.h"
#include "platform/run_to_end.h"

namespace velmora::testing {
namespace {

constexpr const char* kSystemTor = "/usr/bin/tor";

// "Tor version 0.4.7.16." -> "0.4.7.16", read here the plain way.
std::string versionOfSystemTor() {
  platform::RunCommand command;
  command.program = kSystemTor;
  command.args = {"--version"};
  command.errors = platform::ErrorStream::discarded;
  command.limit = std::chrono::minutes(1);
  auto run = platform::runToEnd(command);
  if (!run || run->terminatedAtLimit) return "";
  const std::string& text = run->output;
  const std::string marker = "Tor version ";
  const auto at = text.find(marker);
  if (at == std::string::npos) return "";
  std::string version = text.substr(
      at + marker.size(), text.find_first_of(" \n", at + marker.size()) - at - marker.size());
  if (version.ends_with('.')) version.pop_back();
  return version;
}

TEST(RealTor, TheProbeReadsDebiansTorVersion) {
  if (!std::filesystem::exists(kSystemTor)) GTEST_SKIP() << "Debian's tor is not installed";
  const std::string expected = versionOfSystemTor();
  ASSERT_FALSE(expected.empty());
  Fixture fixture("realtor");
  std::filesystem::create_directories(fixture.torPath().parent_path());
  std::filesystem::create_symlink(kSystemTor, fixture.torPath());
  HelperProcess helper(fixture.environment());
  helper.request(R"({"cmd":"version"})");
  EXPECT_EQ(helper.nextEvent(),
            R"({"event":"version","tor":")" + expected + R"(","version":"1.0.0"})");
  helper.closeInput();
  EXPECT_TRUE(helper.wait());
}

}  // namespace
}  // namespace velmora::testing
