// velmora-tor-register's command line: what it accepts, and the words it
// finds for what it refuses.

#include <gtest/gtest.h>

#include "app/register/arguments.h"

namespace velmora::registration {
namespace {

const std::string kChromeId = "dliajbnfkkblndlcpmjjmhgcbkjeehcd";

Result<Options> parse(std::vector<std::string> args) { return parseArguments(args); }

std::vector<std::string> names(const Options& options) {
  std::vector<std::string> out;
  for (const Browser* browser : options.browsers) out.emplace_back(browser->name);
  return out;
}

TEST(RegisterArguments, InstallTakesEveryOptionInBothForms) {
  const auto options = parse({"install", "--extension-id", kChromeId,
                              "--firefox-id={0aa0aaaa-0000-0000-0000-000000000000}", "--browser",
                              "chromium", "--browser=firefox", "--browser", "chromium", "--host",
                              "C:\\V\xc3\xa9lmora\\velmora-tor-helper.exe", "--system"});
  ASSERT_TRUE(options) << options.error().message();
  EXPECT_EQ(options->action, Action::install);
  EXPECT_EQ(options->extensionId, kChromeId);
  EXPECT_EQ(options->firefoxId, "{0aa0aaaa-0000-0000-0000-000000000000}");
  EXPECT_EQ(names(*options), (std::vector<std::string>{"chromium", "firefox"}));
  EXPECT_FALSE(options->allBrowsers);
  EXPECT_EQ(options->host, "C:\\V\xc3\xa9lmora\\velmora-tor-helper.exe");
  EXPECT_EQ(options->scope, Scope::machine);
}

TEST(RegisterArguments, DefaultsAndTheOtherActions) {
  auto install = parse({"install", "--extension-id", kChromeId});
  ASSERT_TRUE(install);
  EXPECT_TRUE(install->browsers.empty());
  EXPECT_FALSE(install->allBrowsers);
  EXPECT_EQ(install->host, "");
  EXPECT_EQ(install->scope, Scope::user);

  auto uninstall = parse({"uninstall", "--browser", "all", "--browser", "edge"});
  ASSERT_TRUE(uninstall);
  EXPECT_EQ(uninstall->action, Action::uninstall);
  EXPECT_TRUE(uninstall->allBrowsers);

  auto status = parse({"status", "--system"});
  ASSERT_TRUE(status);
  EXPECT_EQ(status->action, Action::status);
  EXPECT_EQ(status->scope, Scope::machine);

  for (const char* help : {"help", "--help", "-h"}) {
    auto asked = parse({help});
    ASSERT_TRUE(asked);
    EXPECT_EQ(asked->action, Action::help);
  }
  auto late = parse({"install", "--help"});
  ASSERT_TRUE(late);
  EXPECT_EQ(late->action, Action::help);
}

TEST(RegisterArguments, BadInputIsNamedClearly) {
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{}, "no action given (install, uninstall or status)"},
      {{"register"}, "unknown action \"register\" (install, uninstall or status)"},
      {{"install"}, "install needs --extension-id"},
      {{"install", "--extension-id"}, "--extension-id needs a value"},
      {{"install", "--extension-id", "abc"},
       "--extension-id \"abc\" is not a Chromium extension ID (32 letters a-p)"},
      {{"install", "--extension-id", kChromeId, "--firefox-id", "velmora"},
       "--firefox-id \"velmora\" is not a Firefox add-on ID (name@example.org or {GUID})"},
      {{"install", "--extension-id", kChromeId, "--browser", "safari"},
       "unknown browser \"safari\" (chrome, chromium, edge, brave, vivaldi, firefox, or all)"},
      {{"install", "--extension-id", kChromeId, "--browser", "firefox"},
       "firefox needs --firefox-id"},
      {{"install", "--extension-id", kChromeId, "--host="}, "--host needs a value"},
      {{"install", "--extension-id", kChromeId, "--force"}, "unknown option \"--force\""},
      {{"install", "--extension-id", kChromeId, "extra"}, "unknown option \"extra\""},
      {{"install", "--extension-id", kChromeId, "--system=yes"}, "unknown option \"--system=yes\""},
      {{"status", "--host", "/opt/helper"},
       "--extension-id, --firefox-id and --host are only for install"},
      {{"uninstall", "--extension-id", kChromeId},
       "--extension-id, --firefox-id and --host are only for install"},
  };
  for (const auto& c : cases) {
    const auto options = parse(c.args);
    ASSERT_FALSE(options) << c.message;
    EXPECT_EQ(options.error().message(), c.message);
  }
}

TEST(RegisterArguments, UsageNamesEveryAction) {
  const std::string usage = usageText();
  for (const char* word :
       {"install --extension-id ID", "uninstall", "status", "--system", "firefox"}) {
    EXPECT_NE(usage.find(word), std::string::npos) << word;
  }
}

}  // namespace
}  // namespace velmora::registration
