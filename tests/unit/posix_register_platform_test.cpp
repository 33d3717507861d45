// POSIX: files replaced whole with modes every user can read, shared folders,
// removal, and a registry that is not there.

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include <gtest/gtest.h>

#include "platform/file.h"
#include "platform/file_system.h"
#include "platform/registry.h"
#include "platform/system.h"
#include "platform/this_process.h"

namespace velmora::platform {
namespace {

namespace fs = std::filesystem;

// GoogleTest builds a new fixture object for each test, so every test starts with its own empty,
// randomly named directory, which is deleted with its contents afterwards.
class PosixRegisterPlatform : public ::testing::Test {
 protected:
  PosixRegisterPlatform()
      : root_(fs::temp_directory_path() /
              ("velmora-register-" + std::to_string(std::random_device()()))) {
    fs::create_directories(root_);
  }
  ~PosixRegisterPlatform() override { fs::remove_all(root_); }

  std::string path(const std::string& name) const { return (root_ / name).string(); }
  // A file that cannot be opened reads as "", so comparing with an empty string would not prove
  // that the file exists.
  static std::string read(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
  }
  // Keeps the permission, set-id and sticky bits and drops the file type. If stat fails, the test
  // is marked failed and the zeroed struct yields 0.
  static unsigned mode(const std::string& file) {
    struct stat st {};
    EXPECT_EQ(::stat(file.c_str(), &st), 0) << file;
    return st.st_mode & 07777;
  }
  // Lists the top level only, sorted because directory iteration has no fixed order. Comparing the
  // whole list exposes any leftover temporary file.
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(root_))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  // Sets the umask for one test and restores it.
  struct Umask {
    // umask returns the mask it replaces, which the destructor puts back even when an ASSERT
    // leaves the test early. The mask belongs to the whole process, so it must not leak into later
    // tests.
    explicit Umask(mode_t mask) : old(::umask(mask)) {}
    ~Umask() { ::umask(old); }
    mode_t old;
  };

  fs::path root_;
};

TEST_F(PosixRegisterPlatform, ReplaceFileWritesOrReplacesWholeAndReadableByAll) {
  // Under this mask a file created with 0644 would end up as 0600, so the 0644 expected below
  // cannot come from the creation mode alone.
  Umask strict(077);
  ASSERT_TRUE(replaceFile(path("m.json"), "first"));
  EXPECT_EQ(read(path("m.json")), "first");
  EXPECT_EQ(mode(path("m.json")), 0644u);
  ASSERT_TRUE(replaceFile(path("m.json"), "second, longer"));
  EXPECT_EQ(read(path("m.json")), "second, longer");
  EXPECT_EQ(entries(), std::vector<std::string>{"m.json"});
}

TEST_F(PosixRegisterPlatform, AFailedReplaceLeavesNoTemporaryAndTheTargetAsItWas) {
  // A non-empty directory in the target's place lets the temporary file be written but makes the
  // final rename fail.
  fs::create_directories(root_ / "m.json" / "inside");
  const auto renamed = replaceFile(path("m.json"), "content");
  ASSERT_FALSE(renamed);
  // The temporary name's suffix is not known here, so the message is matched from both ends.
  EXPECT_TRUE(renamed.error().message().starts_with("rename " + path("m.json") + ".tmp-"))
      << renamed.error().message();
  EXPECT_TRUE(renamed.error().message().ends_with(" " + path("m.json") + ": Is a directory"))
      << renamed.error().message();
  EXPECT_EQ(entries(), std::vector<std::string>{"m.json"});
  EXPECT_TRUE(fs::is_directory(root_ / "m.json" / "inside"));

  const auto missing = replaceFile(path("missing/m.json"), "content");
  ASSERT_FALSE(missing);
  // With no parent folder the failure comes at the write step, and the message names the target,
  // not the temporary file.
  EXPECT_EQ(missing.error().message(),
            "write " + path("missing/m.json") + ": No such file or directory");
}

TEST_F(PosixRegisterPlatform, AWriteThatFailsHalfwayKeepsTheOldContent) {
  ASSERT_TRUE(replaceFile(path("m.json"), "old"));
  // Files may grow to 8 bytes for a moment: the ninth byte fails with EFBIG
  // (SIGXFSZ ignored), as a full disk would.
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit small = saved;
  // Only the soft limit is lowered. The hard limit stays, so an unprivileged process can raise the
  // soft one again.
  small.rlim_cur = 8;
  const auto previous = std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // The 34 bytes exceed the limit of 8. The result is only stored here and checked after the limit
  // is lifted, because the limit covers every file the process writes, including redirected test
  // output.
  const auto written = replaceFile(path("m.json"), "a manifest longer than eight bytes");
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previous);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message(), "write " + path("m.json") + ": File too large");
  EXPECT_EQ(read(path("m.json")), "old");
  EXPECT_EQ(entries(), std::vector<std::string>{"m.json"});
}

TEST_F(PosixRegisterPlatform, SharedDirectoriesAreReadableByAll) {
  Umask strict(077);
  ASSERT_TRUE(makeSharedDirectories(path("a/b/c")));
  // The parent is checked as well as the last folder: under mask 077 a plain mkdir would leave
  // either at 0700.
  EXPECT_EQ(mode(path("a")), 0755u);
  EXPECT_EQ(mode(path("a/b/c")), 0755u);
  EXPECT_TRUE(makeSharedDirectories(path("a/b")));  // existing: no error
  std::ofstream(path("file")) << "x";
  const auto blocked = makeSharedDirectories(path("file/d"));
  ASSERT_FALSE(blocked);
  // The error names the component that is in the way, "file", not the full path asked for.
  EXPECT_EQ(blocked.error().message(), "mkdir " + path("file") + ": Not a directory");
}

TEST_F(PosixRegisterPlatform, RemoveFileSaysWhetherSomethingWasThere) {
  std::ofstream(path("m.json")) << "x";
  // Three outcomes are told apart: true for a removed file, false when nothing was there, and an
  // error when something is there but cannot be removed, as with the folder below.
  EXPECT_EQ(removeFile(path("m.json")), true);
  EXPECT_FALSE(pathExists(path("m.json")));
  EXPECT_EQ(removeFile(path("m.json")), false);
  std::ofstream(path("file")) << "x";
  EXPECT_EQ(removeFile(path("file/m.json")), false);  // a file where a folder would be
  fs::create_directories(root_ / "folder");
  const auto folder = removeFile(path("folder"));
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().message(), "remove " + path("folder") + ": Is a directory");
  EXPECT_TRUE(pathExists(path("folder")));
}

TEST_F(PosixRegisterPlatform, TheRegistryIsNotSupported) {
  const std::string key = "Software\\Velmora";
  const std::string expected = "registry HKCU\\Software\\Velmora: not supported on this system";
  auto set = setRegistryDefault(RegistryRoot::currentUser, key, "value");
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error().message(), expected);
  auto read = registryDefault(RegistryRoot::currentUser, key);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message(), expected);
  auto deleted = deleteRegistryKey(RegistryRoot::localMachine, key);
  ASSERT_FALSE(deleted);
  EXPECT_EQ(deleted.error().message(),
            "registry HKLM\\Software\\Velmora: not supported on this system");
}

TEST_F(PosixRegisterPlatform, SystemKindAndArguments) {
  EXPECT_EQ(kSystemKind, SystemKind::gnuLinux);
  char program[] = "tool";
  char first[] = "install";
  char second[] = "--host=/j\xc3\xb6rg";
  // argv needs writable char arrays, hence the named buffers. The two escaped bytes are one UTF-8
  // letter and must come through unchanged.
  char* argv[] = {program, first, second, nullptr};
  EXPECT_EQ(programArguments(3, argv),
            (std::vector<std::string>{"install", "--host=/j\xc3\xb6rg"}));
  // The same array with a count of 1 gives no arguments, so the count decides and the program name
  // is left out.
  EXPECT_TRUE(programArguments(1, argv).empty());
}

}  // namespace
}  // namespace velmora::platform
