// Windows (under Wine here): the tool writes the manifests beside a host under
// a non-ASCII path and points each browser's registry key at them.

#include <algorithm>

#include <gtest/gtest.h>

#include "app/register/manifest.h"
#include "platform/file.h"
#include "platform/file_system.h"
#include "platform/registry.h"
#include "platform/run_to_end.h"
#include "browser_keys.h"
#include "tool_run.h"

namespace velmora::testing {
namespace {

namespace fs = std::filesystem;
using platform::RegistryRoot;
using registration::Family;
using registration::manifestText;

const std::string kChromeId = "dliajbnfkkblndlcpmjjmhgcbkjeehcd";
const std::string kFirefoxId = "{0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0}";

std::optional<std::string> registered(const std::string& key) {
  auto value = platform::registryDefault(RegistryRoot::currentUser, key);
  EXPECT_TRUE(value) << value.error().message();
  return value ? *value : std::nullopt;
}

// What Windows' own reg.exe shows for the key's default value.
std::string regQuery(const std::string& key) {
  platform::RunCommand command;
  command.program = "C:\\windows\\system32\\reg.exe";
  command.args = {"query", "HKCU\\" + key, "/ve"};
  command.errors = platform::ErrorStream::withOutput;
  command.limit = std::chrono::minutes(1);
  auto run = platform::runToEnd(command);
  EXPECT_TRUE(run) << run.error().message();
  if (!run) return "";
  EXPECT_FALSE(run->terminatedAtLimit);
  return run->output;
}

class WindowsRegisterTool : public ::testing::Test {
 protected:
  WindowsRegisterTool() : folder_(u8"velmora-régister") {
    host_ = folder_.root() / fs::path(u8"Prüfung 张伟") / "velmora-tor-helper.exe";
    writeText(host_, "MZ");
    forgetEverything();
  }
  ~WindowsRegisterTool() override { forgetEverything(); }

  // The registry keys are the machine's own: leave none behind.
  static void forgetEverything() {
    for (const auto& [browser, key] : kBrowserKeys) {
      (void)platform::deleteRegistryKey(RegistryRoot::currentUser, key);
      (void)platform::deleteRegistryKey(RegistryRoot::localMachine, key);
    }
  }

  ToolRun run(std::vector<std::string> args,
              std::vector<std::pair<std::string, std::string>> environment = {}) {
    return runTool(args, environment);
  }
  fs::path manifest(Family family) const {
    return host_.parent_path() / (family == Family::chromium
                                      ? "org.velmora.tor_helper.json"
                                      : "org.velmora.tor_helper.firefox.json");
  }

  ScratchFolder folder_;
  fs::path host_;
};

TEST_F(WindowsRegisterTool, InstallPointsEveryKeyAtAManifestBesideTheHost) {
  const ToolRun result = run({"install", "--extension-id", kChromeId, "--firefox-id", kFirefoxId,
                              "--browser", "all", "--host", textOf(host_)});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  std::string expected;
  for (const auto& [browser, key] : kBrowserKeys) {
    const fs::path file = manifest(browser == "firefox" ? Family::firefox : Family::chromium);
    EXPECT_EQ(registered(key), textOf(file)) << browser;
    expected += browser + ": registered HKCU\\" + key + " = " + textOf(file) + "\n";
  }
  EXPECT_EQ(result.out, expected);
  EXPECT_EQ(readText(manifest(Family::chromium)),
            manifestText(Family::chromium, textOf(host_), kChromeId));
  EXPECT_EQ(readText(manifest(Family::firefox)),
            manifestText(Family::firefox, textOf(host_), kFirefoxId));
  // The system's own tool sees the value (its text may not carry the non-ASCII letters).
  const std::string shown = regQuery(kBrowserKeys[0].key);
  EXPECT_NE(shown.find("REG_SZ"), std::string::npos) << shown;
  EXPECT_NE(shown.find("org.velmora.tor_helper.json"), std::string::npos) << shown;

  const ToolRun status = run({"status", "--browser", "edge"});
  EXPECT_EQ(status.status, 0) << status.err;
  EXPECT_EQ(status.out, "edge: registered, key HKCU\\" + kBrowserKeys[2].key + ", manifest " +
                            textOf(manifest(Family::chromium)) + ", host " + textOf(host_) +
                            " (present)\n");
}

// A key may name anything: a device is never read, a manifest only up to a
// bound, and each browser is reported on its own.
TEST_F(WindowsRegisterTool, StatusReadsOnlyASmallRegularManifest) {
  const fs::path large = folder_.root() / "large.json";
  writeText(large, manifestText(Family::chromium, textOf(host_), kChromeId) +
                       std::string(registration::kMaxManifestBytes, ' '));
  ASSERT_TRUE(platform::setRegistryDefault(RegistryRoot::currentUser, kBrowserKeys[0].key, "NUL"));
  ASSERT_TRUE(
      platform::setRegistryDefault(RegistryRoot::currentUser, kBrowserKeys[2].key, textOf(large)));
  ASSERT_EQ(
      run({"install", "--extension-id", kChromeId, "--browser", "vivaldi", "--host", textOf(host_)})
          .status,
      0);

  const ToolRun status =
      run({"status", "--browser", "chrome", "--browser", "edge", "--browser", "vivaldi"});
  EXPECT_EQ(status.status, 1);
  EXPECT_EQ(status.out, "vivaldi: registered, key HKCU\\" + kBrowserKeys[4].key + ", manifest " +
                            textOf(manifest(Family::chromium)) + ", host " + textOf(host_) +
                            " (present)\n");
  EXPECT_EQ(status.err, "chrome: failed: open NUL: not a regular file\nedge: failed: read " +
                            textOf(large) + ": larger than " +
                            std::to_string(registration::kMaxManifestBytes) + " bytes\n");
}

TEST_F(WindowsRegisterTool, UninstallRemovesKeysAndAManifestOnceNoKeyNamesIt) {
  ASSERT_EQ(run({"install", "--extension-id", kChromeId, "--firefox-id", kFirefoxId, "--browser",
                 "all", "--host", textOf(host_)})
                .status,
            0);
  const ToolRun chrome = run({"uninstall", "--browser", "chrome", "--browser", "firefox"});
  EXPECT_EQ(chrome.status, 0) << chrome.err;
  EXPECT_EQ(chrome.out, "chrome: removed HKCU\\" + kBrowserKeys[0].key + "\n" +
                            "firefox: removed HKCU\\" + kBrowserKeys[5].key + "\n" +
                            "manifest: removed " + textOf(manifest(Family::firefox)) + "\n");
  EXPECT_EQ(registered(kBrowserKeys[0].key), std::nullopt);
  EXPECT_EQ(registered(kBrowserKeys[1].key), textOf(manifest(Family::chromium)));
  EXPECT_TRUE(fs::exists(manifest(Family::chromium)));  // the other browsers still read it
  EXPECT_FALSE(fs::exists(manifest(Family::firefox)));

  const ToolRun rest = run({"uninstall"});
  EXPECT_EQ(rest.status, 0) << rest.err;
  EXPECT_TRUE(rest.out.starts_with("chrome: not registered\nchromium: removed HKCU\\")) << rest.out;
  EXPECT_TRUE(rest.out.ends_with("firefox: not registered\nmanifest: removed " +
                                 textOf(manifest(Family::chromium)) + "\n"))
      << rest.out;
  for (const auto& [browser, key] : kBrowserKeys)
    EXPECT_EQ(registered(key), std::nullopt) << browser;
  EXPECT_FALSE(fs::exists(manifest(Family::chromium)));
  EXPECT_TRUE(fs::exists(host_));
}

TEST_F(WindowsRegisterTool, InstallFindsTheBrowsersThatRanForThisUser) {
  const fs::path local = folder_.root() / "Local";
  const fs::path roaming = folder_.root() / "Roaming";
  fs::create_directories(local / "Microsoft" / "Edge" / "User Data");
  fs::create_directories(roaming / "Mozilla" / "Firefox");
  const ToolRun result = run(
      {"install", "--extension-id", kChromeId, "--firefox-id", kFirefoxId, "--host", textOf(host_)},
      {{"LOCALAPPDATA", textOf(local)}, {"APPDATA", textOf(roaming)}});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "edge: registered HKCU\\" + kBrowserKeys[2].key + " = " +
                            textOf(manifest(Family::chromium)) + "\n" +
                            "firefox: registered HKCU\\" + kBrowserKeys[5].key + " = " +
                            textOf(manifest(Family::firefox)) + "\n");
  EXPECT_EQ(registered(kBrowserKeys[0].key), std::nullopt);
}

TEST_F(WindowsRegisterTool, AManifestThatCannotBeWrittenFailsItsBrowsersOnly) {
  fs::create_directories(manifest(Family::chromium) / "inside");
  const ToolRun result =
      run({"install", "--extension-id", kChromeId, "--firefox-id", kFirefoxId, "--browser",
           "chrome", "--browser", "firefox", "--host", textOf(host_)});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "firefox: registered HKCU\\" + kBrowserKeys[5].key + " = " +
                            textOf(manifest(Family::firefox)) + "\n");
  EXPECT_TRUE(result.err.starts_with("chrome: failed: rename " +
                                     textOf(manifest(Family::chromium)) + ".tmp-"))
      << result.err;
  EXPECT_EQ(registered(kBrowserKeys[0].key), std::nullopt);
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(host_.parent_path()))
    left.push_back(textOf(entry.path().filename()));
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left,
            (std::vector<std::string>{"org.velmora.tor_helper.firefox.json",
                                      "org.velmora.tor_helper.json", "velmora-tor-helper.exe"}));
}

TEST_F(WindowsRegisterTool, SystemRegistersForEveryUserUnderHklm) {
  const std::string& key = kBrowserKeys[1].key;  // Chromium
  const ToolRun installed = run({"install", "--system", "--extension-id", kChromeId, "--browser",
                                 "chromium", "--host", textOf(host_)});
  EXPECT_EQ(installed.status, 0) << installed.err;
  EXPECT_EQ(installed.out, "chromium: registered HKLM\\" + key + " = " +
                               textOf(manifest(Family::chromium)) + "\n");
  EXPECT_EQ(platform::registryDefault(RegistryRoot::localMachine, key),
            textOf(manifest(Family::chromium)));
  EXPECT_EQ(registered(key), std::nullopt);  // nothing for the user alone
  EXPECT_EQ(run({"status", "--browser", "chromium"}).out,
            "chromium: not registered (key HKCU\\" + key + ")\n");

  const ToolRun removed = run({"uninstall", "--system", "--browser", "chromium"});
  EXPECT_EQ(removed.status, 0) << removed.err;
  EXPECT_EQ(removed.out, "chromium: removed HKLM\\" + key + "\n" + "manifest: removed " +
                             textOf(manifest(Family::chromium)) + "\n");
  EXPECT_EQ(platform::registryDefault(RegistryRoot::localMachine, key), std::nullopt);
}

TEST_F(WindowsRegisterTool, BadInputExitsWithTwo) {
  const ToolRun missing = run({"install", "--extension-id", kChromeId, "--browser", "all", "--host",
                               textOf(folder_.root() / "nowhere.exe")});
  EXPECT_EQ(missing.status, 2);
  EXPECT_EQ(missing.err, "velmora-tor-register: the host " +
                             textOf(folder_.root() / "nowhere.exe") + " does not exist\n");
  const ToolRun badId = run({"install", "--extension-id", "x"});
  EXPECT_EQ(badId.status, 2);
  EXPECT_TRUE(badId.err.starts_with(
      "velmora-tor-register: --extension-id \"x\" is not a Chromium extension ID"))
      << badId.err;
  for (const auto& [browser, key] : kBrowserKeys)
    EXPECT_EQ(registered(key), std::nullopt) << browser;
}

}  // namespace
}  // namespace velmora::testing
