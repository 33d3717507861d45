// Where each browser looks for the host on each system, per user and for the
// machine, and the folders that show a browser has run here.

#include <gtest/gtest.h>

#include "app/register/browsers.h"
#include "browser_keys.h"

namespace velmora::registration {
namespace {

using platform::RegistryRoot;
using platform::SystemKind;

SystemFacts facts(SystemKind system, std::string home, std::string localAppData = "",
                  std::string appData = "") {
  SystemFacts made;
  made.system = system;
  made.home = std::move(home);
  made.localAppData = std::move(localAppData);
  made.appData = std::move(appData);
  return made;
}

const SystemFacts kLinux = facts(SystemKind::gnuLinux, "/home/ann");
const SystemFacts kMac = facts(SystemKind::macos, "/Users/ann");
const SystemFacts kWindows =
    facts(SystemKind::windows, "C:\\Users\\ann", "C:\\Users\\ann\\AppData\\Local",
          "C:\\Users\\ann\\AppData\\Roaming");

std::string folderOf(std::string_view browser, Scope scope, const SystemFacts& facts) {
  const auto place = placeOf(*findBrowser(browser), scope, facts);
  return place ? place->manifestFolder : "(none)";
}

TEST(RegisterPlaces, TheTableHoldsSixBrowsersInOrder) {
  std::vector<std::string> names;
  for (const Browser& browser : allBrowsers()) names.emplace_back(browser.name);
  EXPECT_EQ(names, (std::vector<std::string>{"chrome", "chromium", "edge", "brave", "vivaldi",
                                             "firefox"}));
  EXPECT_EQ(findBrowser("firefox")->family, Family::firefox);
  EXPECT_EQ(findBrowser("brave")->family, Family::chromium);
  EXPECT_EQ(findBrowser("safari"), nullptr);
}

TEST(RegisterPlaces, ManifestFoldersOnLinuxAndMacos) {
  const struct {
    const char* browser;
    const SystemFacts* facts;
    Scope scope;
    const char* folder;
  } cases[] = {
      {"chrome", &kLinux, Scope::user, "/home/ann/.config/google-chrome/NativeMessagingHosts"},
      {"chromium", &kLinux, Scope::user, "/home/ann/.config/chromium/NativeMessagingHosts"},
      {"edge", &kLinux, Scope::user, "/home/ann/.config/microsoft-edge/NativeMessagingHosts"},
      {"brave", &kLinux, Scope::user,
       "/home/ann/.config/BraveSoftware/Brave-Browser/NativeMessagingHosts"},
      {"vivaldi", &kLinux, Scope::user, "/home/ann/.config/vivaldi/NativeMessagingHosts"},
      {"firefox", &kLinux, Scope::user, "/home/ann/.mozilla/native-messaging-hosts"},
      {"chrome", &kLinux, Scope::machine, "/etc/opt/chrome/native-messaging-hosts"},
      {"chromium", &kLinux, Scope::machine, "/etc/chromium/native-messaging-hosts"},
      {"edge", &kLinux, Scope::machine, "/etc/opt/edge/native-messaging-hosts"},
      {"brave", &kLinux, Scope::machine, "(none)"},
      {"vivaldi", &kLinux, Scope::machine, "(none)"},
      {"firefox", &kLinux, Scope::machine, "/usr/lib/mozilla/native-messaging-hosts"},
      {"chrome", &kMac, Scope::user,
       "/Users/ann/Library/Application Support/Google/Chrome/NativeMessagingHosts"},
      {"chromium", &kMac, Scope::user,
       "/Users/ann/Library/Application Support/Chromium/NativeMessagingHosts"},
      {"edge", &kMac, Scope::user,
       "/Users/ann/Library/Application Support/Microsoft Edge/NativeMessagingHosts"},
      {"brave", &kMac, Scope::user,
       "/Users/ann/Library/Application Support/BraveSoftware/Brave-Browser/NativeMessagingHosts"},
      {"vivaldi", &kMac, Scope::user,
       "/Users/ann/Library/Application Support/Vivaldi/NativeMessagingHosts"},
      {"firefox", &kMac, Scope::user,
       "/Users/ann/Library/Application Support/Mozilla/NativeMessagingHosts"},
      {"chrome", &kMac, Scope::machine, "/Library/Google/Chrome/NativeMessagingHosts"},
      {"chromium", &kMac, Scope::machine,
       "/Library/Application Support/Chromium/NativeMessagingHosts"},
      {"edge", &kMac, Scope::machine, "/Library/Microsoft/Edge/NativeMessagingHosts"},
      {"brave", &kMac, Scope::machine, "(none)"},
      {"vivaldi", &kMac, Scope::machine, "(none)"},
      {"firefox", &kMac, Scope::machine,
       "/Library/Application Support/Mozilla/NativeMessagingHosts"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(folderOf(c.browser, c.scope, *c.facts), c.folder)
        << c.browser << " on " << systemName(c.facts->system);
  }
}

TEST(RegisterPlaces, ChromiumFamilyFollowsChromeConfigHomeThenXdgConfigHome) {
  SystemFacts configured = kLinux;
  configured.xdgConfigHome = "/xdg";
  EXPECT_EQ(folderOf("chromium", Scope::user, configured), "/xdg/chromium/NativeMessagingHosts");
  EXPECT_EQ(folderOf("firefox", Scope::user, configured),
            "/home/ann/.mozilla/native-messaging-hosts");
  configured.chromeConfigHome = "/chrome-config";
  EXPECT_EQ(folderOf("chrome", Scope::user, configured),
            "/chrome-config/google-chrome/NativeMessagingHosts");
  EXPECT_EQ(folderOf("brave", Scope::user, configured),
            "/chrome-config/BraveSoftware/Brave-Browser/NativeMessagingHosts");
  // Relative values are to be ignored.
  configured.chromeConfigHome = "chrome-config";
  configured.xdgConfigHome = "xdg";
  EXPECT_EQ(folderOf("chromium", Scope::user, configured),
            "/home/ann/.config/chromium/NativeMessagingHosts");
}

TEST(RegisterPlaces, WindowsUsesRegistryKeysUnderTheUserOrTheMachine) {
  for (const auto& c : testing::kBrowserKeys) {
    const auto user = placeOf(*findBrowser(c.browser), Scope::user, kWindows);
    const auto machine = placeOf(*findBrowser(c.browser), Scope::machine, kWindows);
    ASSERT_TRUE(user && machine) << c.browser;
    EXPECT_EQ(user->registryKey, c.key);
    EXPECT_EQ(user->registryRoot, RegistryRoot::currentUser);
    EXPECT_EQ(machine->registryKey, c.key);
    EXPECT_EQ(machine->registryRoot, RegistryRoot::localMachine);
    EXPECT_EQ(user->manifestFolder, "");
  }
}

TEST(RegisterPlaces, ManifestFileNames) {
  EXPECT_EQ(manifestFileName(Family::chromium, SystemKind::gnuLinux),
            "org.velmora.tor_helper.json");
  EXPECT_EQ(manifestFileName(Family::firefox, SystemKind::macos), "org.velmora.tor_helper.json");
  EXPECT_EQ(manifestFileName(Family::chromium, SystemKind::windows), "org.velmora.tor_helper.json");
  EXPECT_EQ(manifestFileName(Family::firefox, SystemKind::windows),
            "org.velmora.tor_helper.firefox.json");
}

TEST(RegisterPlaces, ProfileFoldersShowWhereABrowserHasRun) {
  SystemFacts linuxWithXdg = kLinux;
  linuxWithXdg.xdgConfigHome = "/xdg";
  SystemFacts windowsWithoutAppData = kWindows;
  windowsWithoutAppData.localAppData.clear();
  windowsWithoutAppData.appData.clear();
  const struct {
    const char* browser;
    const SystemFacts* facts;
    std::vector<std::string> folders;
  } cases[] = {
      {"chromium", &linuxWithXdg, {"/xdg/chromium"}},
      {"firefox", &linuxWithXdg, {"/home/ann/.mozilla", "/xdg/mozilla"}},
      {"edge", &kMac, {"/Users/ann/Library/Application Support/Microsoft Edge"}},
      {"firefox", &kMac, {"/Users/ann/Library/Application Support/Firefox"}},
      {"brave",
       &kWindows,
       {"C:\\Users\\ann\\AppData\\Local\\BraveSoftware\\Brave-Browser\\User Data"}},
      {"firefox", &kWindows, {"C:\\Users\\ann\\AppData\\Roaming\\Mozilla\\Firefox"}},
      {"chrome",
       &windowsWithoutAppData,
       {"C:\\Users\\ann\\AppData\\Local\\Google\\Chrome\\User Data"}},
      {"firefox", &windowsWithoutAppData, {"C:\\Users\\ann\\AppData\\Roaming\\Mozilla\\Firefox"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(profileFolders(*findBrowser(c.browser), *c.facts), c.folders)
        << c.browser << " on " << systemName(c.facts->system);
  }
}

}  // namespace
}  // namespace velmora::registration
