// The browsers' places are written out by hand in the packages, their
// scripts, the installer suites and the install guide. Each must name exactly the
// places of the register tool's table, so that a browser added or moved
// there cannot be left out elsewhere.

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "app/register/browsers.h"
#include "browser_keys.h"

namespace velmora::registration {
namespace {

// Builds two sets of strings and compares them: one from placeOf() asked about each browser under
// made-up system facts, the other from source files searched with regular expressions. Both sides
// are sets, so order and repeats in a file do not matter, while a missing or an extra place fails
// the comparison. found() reads its file through sourceFile() at each call, below
// VELMORA_SOURCE_DIR.
std::string sourceFile(const std::string& relative) {
  std::ifstream in(std::string(VELMORA_SOURCE_DIR) + "/" + relative);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_TRUE(in.good() || in.eof()) << relative;
  return text.str();
}

// Every match of `pattern`'s first group in the file.
std::set<std::string> found(const std::string& relative, const std::string& pattern) {
  // Kept in a named variable because the regex iterators point into it. A file that cannot be
  // opened gives an empty text, hence an empty set.
  const std::string text = sourceFile(relative);
  const std::regex re(pattern);
  std::set<std::string> matches;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator();
       ++it) {
    matches.insert((*it)[1]);
  }
  return matches;
}

std::set<std::string> machineFoldersOnLinux() {
  std::set<std::string> folders;
  SystemFacts facts;
  facts.home = "/home/u";
  // Browsers without a machine-wide place are skipped and those sharing a folder collapse into one
  // entry, so the test pins the size as a number.
  for (const Browser& browser : allBrowsers()) {
    if (auto place = placeOf(browser, Scope::machine, facts)) {
      folders.insert(place->manifestFolder);
    }
  }
  return folders;
}

std::set<std::string> userKeysOnWindows() {
  std::set<std::string> keys;
  SystemFacts facts;
  facts.system = platform::SystemKind::windows;
  facts.home = "C:\\Users\\u";
  facts.localAppData = "C:\\Users\\u\\AppData\\Local";
  facts.appData = "C:\\Users\\u\\AppData\\Roaming";
  for (const Browser& browser : allBrowsers()) {
    if (auto place = placeOf(browser, Scope::user, facts)) keys.insert(place->registryKey);
  }
  return keys;
}

TEST(BrowserPlaces, TheDebianPackageNamesTheMachineWideFolders) {
  const std::set<std::string> folders = machineFoldersOnLinux();
  ASSERT_EQ(folders.size(), 4u);
  // The capturing group is part of this piece, so the text each search adds around it narrows the
  // match but stays out of the result.
  const std::string folder = R"((/[a-z/]+/native-messaging-hosts))";
  EXPECT_EQ(found("packaging/debian/postinst", "register [a-z]+\\.json " + folder), folders);
  EXPECT_EQ(found("packaging/debian/postrm", folder + "/\\$name"), folders);
  EXPECT_EQ(found("packaging/debian/man/velmora-tor-helper.1", folder + "/org"), folders);
  EXPECT_EQ(found("scripts/suites/65-debian-package.sh", folder), folders);
  EXPECT_EQ(found("docs/install.md", "`" + folder + "/`"), folders);
}

TEST(BrowserPlaces, TheInstallerAndItsTestsNameEveryBrowsersKey) {
  const std::set<std::string> keys = userKeysOnWindows();
  // Equal sizes mean that every browser has a user key and no two share one.
  ASSERT_EQ(keys.size(), allBrowsers().size());
  const std::string key = R"((Software\\[A-Za-z\\-]+\\NativeMessagingHosts\\org\.velmora\.tor_helper))";
  EXPECT_EQ(found("packaging/windows/velmora-tor-helper.wxs", "Key=\"" + key + "\""), keys);
  EXPECT_EQ(found("scripts/suites/45-windows-installer.sh", "'HKCU\\\\" + key + "'"), keys);
  std::set<std::string> testKeys;
  for (const auto& entry : testing::kBrowserKeys) testKeys.insert(entry.key);
  EXPECT_EQ(testKeys, keys);
}

}  // namespace
}  // namespace velmora::registration
