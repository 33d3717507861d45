// Where the helper keeps its log when VELMORA_TOR_STATE is not set, with
// non-ASCII letters in the directories the system names. Only Windows looks
// at LOCALAPPDATA: elsewhere a stray one must not move the state folder.

#include <gtest/gtest.h>

#include "fixture.h"
#include "log_lines.h"
#include "platform/system.h"

namespace velmora::testing {
namespace {

TEST(StateDirectory, FollowsLocalAppDataOnWindowsThenTheHomeDirectory) {
  struct Case {
    bool localAppData;  // whether LOCALAPPDATA is set
    std::filesystem::path logBelowRoot;
  };
  const std::filesystem::path local = std::filesystem::path(u8"Lökal データ");
  const std::filesystem::path home = std::filesystem::path(u8"Hömé Zoë");
  const std::filesystem::path inLocal = local / "Velmora" / "TorHelper" / "state" / "helper.log";
  const std::filesystem::path inHome = home / ".local" / "state" / "velmora-tor" / "helper.log";
  const bool windows = platform::kSystemKind == platform::SystemKind::windows;
  const std::vector<Case> cases = {
      {true, windows ? inLocal : inHome},
      {false, inHome},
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
    // Nothing lands in the other place either.
    const std::filesystem::path other = c.logBelowRoot == inLocal ? inHome : inLocal;
    EXPECT_FALSE(std::filesystem::exists(fixture.root() / other)) << utf8(other);
    EXPECT_TRUE(contains(logMessages(fixture.readFile(utf8(c.logBelowRoot))), "request: status"));
  }
}

}  // namespace
}  // namespace velmora::testing
