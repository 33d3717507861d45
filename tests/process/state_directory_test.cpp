// Where the helper keeps its log when VELMORA_TOR_STATE is not set, with
// non-ASCII letters in the directories the system names.

#include <gtest/gtest.h>

#include "fixture.h"
#include "log_lines.h"

namespace velmora::testing {
namespace {

TEST(StateDirectory, FollowsLocalAppDataThenTheHomeDirectory) {
  struct Case {
    bool localAppData;  // whether LOCALAPPDATA is set
    std::filesystem::path logBelowRoot;
  };
  const std::filesystem::path local = std::filesystem::path(u8"Lökal データ");
  const std::filesystem::path home = std::filesystem::path(u8"Hömé Zoë");
  const std::vector<Case> cases = {
      {true, local / "Velmora" / "TorHelper" / "state" / "helper.log"},
      {false, home / ".local" / "state" / "velmora-tor" / "helper.log"},
  };
  for (const Case& c : cases) {
    Fixture fixture("statedir");
    Environment environment = fixture.environment();
    environment[0].second = "";  // VELMORA_TOR_STATE empty counts as not set
    environment.emplace_back("LOCALAPPDATA", c.localAppData ? utf8(fixture.root() / local) : "");
    environment.emplace_back("HOME", utf8(fixture.root() / home));
    environment.emplace_back("USERPROFILE", utf8(fixture.root() / home));
    HelperProcess helper(environment);
    helper.request(R"({"cmd":"status"})");
    EXPECT_TRUE(helper.nextEvent());
    helper.closeInput();
    EXPECT_TRUE(helper.wait());
    EXPECT_TRUE(std::filesystem::exists(fixture.root() / c.logBelowRoot)) << utf8(c.logBelowRoot);
    EXPECT_TRUE(contains(logMessages(fixture.readFile(utf8(c.logBelowRoot))), "request: status"));
  }
}

}  // namespace
}  // namespace velmora::testing
