// Windows: registry default values through the W functions, files replaced
// whole under non-ASCII names, removal.

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include <gtest/gtest.h>

#include "platform/file_system.h"
#include "platform/registry.h"
#include "platform/system.h"

namespace velmora::platform {
namespace {

namespace fs = std::filesystem;

// Checks the registry and file functions against the real system: each test writes through the
// platform call, then reads back through another call or the standard library. The fixture gives
// each test its own folder and registry key, both named with one random suffix, and removes them
// afterwards. Text crosses the platform interface as UTF-8 in plain strings, so the helpers
// convert paths explicitly instead of relying on the active code page.
std::string utf8(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

class WindowsRegisterPlatform : public ::testing::Test {
 protected:
  WindowsRegisterPlatform()
      : suffix_(std::to_string(std::random_device()())),
        root_(fs::temp_directory_path() /
              fs::path(u8"velmora-régister-" + std::u8string(suffix_.begin(), suffix_.end()))) {
    fs::create_directories(root_);
  }
  // The subkey goes before its parent, since a key that still has subkeys is not deleted. The
  // results are dropped because the file tests create no keys.
  ~WindowsRegisterPlatform() override {
    fs::remove_all(root_);
    (void)deleteRegistryKey(RegistryRoot::currentUser, key("host"));
    (void)deleteRegistryKey(RegistryRoot::currentUser, key(""));
  }

  // An empty leaf gives the parent key itself, without a trailing backslash.
  std::string key(const std::string& leaf) const {
    return "Software\\VelmoraTest" + suffix_ + (leaf.empty() ? "" : "\\" + leaf);
  }
  std::string path(const char8_t* name) const { return utf8(root_ / fs::path(name)); }
  static std::string read(const std::string& file) {
    // Going through char8_t makes the path decode as UTF-8. Binary mode keeps line endings as
    // stored; a file that can't be opened reads as empty text.
    std::ifstream in(fs::path(std::u8string(file.begin(), file.end())), std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
  }
  // The iteration order is unspecified, so comparing the result with a list is only dependable for
  // a single entry.
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(root_))
      names.push_back(utf8(entry.path().filename()));
    return names;
  }

  // Must stay declared before root_, whose initialiser reads it.
  std::string suffix_;
  fs::path root_;
};

TEST_F(WindowsRegisterPlatform, DefaultValuesAreSetReadAndDeleted) {
  const std::string value =
      "C:\\Users\\J\xc3\xb6rg \xe5\xbc\xa0\\Velmora\\org.velmora.tor_helper.json";
  EXPECT_EQ(registryDefault(RegistryRoot::currentUser, key("host")), std::nullopt);
  ASSERT_TRUE(setRegistryDefault(RegistryRoot::currentUser, key("host"), value));
  EXPECT_EQ(registryDefault(RegistryRoot::currentUser, key("host")), value);
  // Overwriting with a shorter value would reveal a tail left over from the longer one.
  ASSERT_TRUE(setRegistryDefault(RegistryRoot::currentUser, key("host"), "shorter"));
  EXPECT_EQ(registryDefault(RegistryRoot::currentUser, key("host")), "shorter");
  // The parent was created along the way, without a default value of its own.
  EXPECT_EQ(registryDefault(RegistryRoot::currentUser, key("")), std::nullopt);
  EXPECT_EQ(deleteRegistryKey(RegistryRoot::currentUser, key("host")), true);
  EXPECT_EQ(registryDefault(RegistryRoot::currentUser, key("host")), std::nullopt);
  // A key that is already gone is a successful result holding false, not an error.
  EXPECT_EQ(deleteRegistryKey(RegistryRoot::currentUser, key("host")), false);
}

TEST_F(WindowsRegisterPlatform, LongValuesAreReadWhole) {
  const std::string value(3000, 'v');
  ASSERT_TRUE(setRegistryDefault(RegistryRoot::currentUser, key("host"), value));
  EXPECT_EQ(registryDefault(RegistryRoot::currentUser, key("host")), value);
}

TEST_F(WindowsRegisterPlatform, AKeyWithSubkeysIsNotDeleted) {
  ASSERT_TRUE(setRegistryDefault(RegistryRoot::currentUser, key("host"), "x"));
  const auto deleted = deleteRegistryKey(RegistryRoot::currentUser, key(""));
  // This tests for an error, not for a false result: a returned false would still count as success
  // and fail here.
  ASSERT_FALSE(deleted);
  EXPECT_TRUE(deleted.error().message().starts_with("registry HKCU\\" + key("") + ": "))
      << deleted.error().message();
  EXPECT_EQ(registryDefault(RegistryRoot::currentUser, key("host")), "x");
}

TEST_F(WindowsRegisterPlatform, ReplaceFileWritesWholeUnderNonAsciiNames) {
  const std::string file = path(u8"manifest ü.json");
  ASSERT_TRUE(replaceFile(file, "first"));
  EXPECT_EQ(read(file), "first");
  ASSERT_TRUE(replaceFile(file, "second, longer"));
  EXPECT_EQ(read(file), "second, longer");
  EXPECT_EQ(entries(), std::vector<std::string>{"manifest \xc3\xbc.json"});
}

TEST_F(WindowsRegisterPlatform, AFailedReplaceLeavesNoTemporary) {
  // A folder that isn't empty stands at the target name, so the final rename can't succeed.
  fs::create_directories(root_ / "m.json" / "inside");
  const auto renamed = replaceFile(path(u8"m.json"), "content");
  ASSERT_FALSE(renamed);
  EXPECT_TRUE(renamed.error().message().starts_with("rename " + path(u8"m.json") + ".tmp-"))
      << renamed.error().message();
  EXPECT_EQ(entries(), std::vector<std::string>{"m.json"});
  EXPECT_TRUE(fs::is_directory(root_ / "m.json" / "inside"));
}

TEST_F(WindowsRegisterPlatform, RemoveFileSaysWhetherSomethingWasThere) {
  const std::string file = path(u8"ü.json");
  ASSERT_TRUE(replaceFile(file, "x"));
  EXPECT_TRUE(pathExists(file));
  EXPECT_EQ(removeFile(file), true);
  EXPECT_FALSE(pathExists(file));
  EXPECT_EQ(removeFile(file), false);
  // A missing parent folder also counts as nothing to remove.
  EXPECT_EQ(removeFile(path(u8"missing\\ü.json")), false);
  EXPECT_EQ(kSystemKind, SystemKind::windows);
}

}  // namespace
}  // namespace velmora::platform
