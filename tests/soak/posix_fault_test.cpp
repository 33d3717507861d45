// A state directory on a read-only or full file system: a small tmpfs,
// mounted in a mount namespace of this test's own, which the helper and Tor
// inherit and nobody else sees. Needs the right to mount (root here); skipped
// without it.

#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "fixture.h"
#include "script_lines.h"

namespace velmora::testing {
namespace {

// A tmpfs at `where` for as long as the object lives.
class SmallTmpfs {
 public:
  SmallTmpfs(const std::filesystem::path& where, const std::string& options) : where_(where) {
    std::filesystem::create_directories(where);
    // Mounts made from now on stay in this thread's own namespace (and its children's).
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      reason_ = std::string("no mount namespace: ") + std::strerror(errno);
      return;
    }
    if (::mount("velmora-soak", where.c_str(), "tmpfs", 0, options.c_str()) != 0) {
      reason_ = std::string("mount tmpfs: ") + std::strerror(errno);
      return;
    }
    mounted_ = true;
  }
  ~SmallTmpfs() {
    if (mounted_) ::umount2(where_.c_str(), MNT_DETACH);
  }
  SmallTmpfs(const SmallTmpfs&) = delete;
  SmallTmpfs& operator=(const SmallTmpfs&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& reason() const { return reason_; }
  bool makeReadOnly() {
    return ::mount(nullptr, where_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
  }

 private:
  std::filesystem::path where_;
  bool mounted_ = false;
  std::string reason_;
};

// Writes until the file system is full.
void fill(const std::filesystem::path& file) {
  std::ofstream out(file, std::ios::binary);
  const std::string block(4096, 'f');
  while (out.write(block.data(), static_cast<std::streamsize>(block.size())) && out.flush()) {}
}

std::string errorStart(const std::string& message) {
  return R"({"event":"error","message":")" + jsonText(message);
}

TEST(PosixFaults, ReadOnlyStateDirectory) {
  Fixture fixture("fault-readonly");
  fixture.installTor(lines({"out " + bootstrapLine(100, "Done"), "hang"}));
  SmallTmpfs tmpfs(fixture.root() / "mnt", "size=1m,mode=0700");
  if (!tmpfs.mounted()) GTEST_SKIP() << tmpfs.reason();
  std::filesystem::create_directories(fixture.root() / "mnt" / "state");
  ASSERT_TRUE(tmpfs.makeReadOnly());
  Environment environment = fixture.environment();
  environment[0].second = utf8(fixture.root() / "mnt" / "state");

  HelperProcess helper(environment);
  expectReplies(helper,
                {{R"({"cmd":"status"})", kIdleStatus},
                 {R"({"cmd":"start"})",
                  errorStart("open " + utf8(fixture.root() / "mnt" / "state" / "helper.lock") +
                             ": Read-only file system") +
                      "\"}"},
                 {R"({"cmd":"status"})", kIdleStatus},
                 {R"({"cmd":"stop"})", R"({"event":"stopped"})"}});
  helper.closeInput();
  EXPECT_TRUE(helper.wait());
  EXPECT_FALSE(std::filesystem::exists(fixture.root() / "mnt" / "state" / "helper.log"));
}

TEST(PosixFaults, FullDisk) {
  Fixture fixture("fault-full");
  fixture.installTor(lines({"cookie 00112233", "out " + bootstrapLine(100, "Done"), "hang"}));
  // Four inodes: the root, the state directory, the file that fills the
  // blocks and the helper's slot lock.
  SmallTmpfs tmpfs(fixture.root() / "mnt", "size=64k,nr_inodes=4,mode=0700");
  if (!tmpfs.mounted()) GTEST_SKIP() << tmpfs.reason();
  const std::filesystem::path state = fixture.root() / "mnt" / "state";
  std::filesystem::create_directories(state);
  fill(state / "filler");
  Environment environment = fixture.environment();
  environment[0].second = utf8(state);

  HelperProcess helper(environment);
  expectReplies(
      helper, {{R"({"cmd":"status"})", kIdleStatus},
               {R"({"cmd":"start"})",
                errorStart("mkdir " + utf8(state / "data") + ": No space left on device") + "\"}"},
               {R"({"cmd":"status"})", kIdleStatus}});
  // With room for the data directory but none for Tor's files, Tor fails
  // and the helper reports the exit with Tor's last words.
  std::filesystem::remove(state / "filler");
  std::filesystem::create_directories(state / "data");
  fill(state / "filler");
  expectReplies(helper, {{R"({"cmd":"start"})",
                          R"({"event":"progress","percent":0,"summary":"Starting Tor"})"}});
  const auto exit = helper.nextEventStartingWith(R"({"event":"error")");
  EXPECT_TRUE(exit.value_or("").starts_with(
      errorStart("Tor stopped unexpectedly: exit status 95 (tordouble: ")))
      << exit.value_or("none");
  expectReplies(
      helper,
      {{R"({"cmd":"status"})",
        R"({"connected":false,"event":"status","percent":0,"ready":false,"running":false,)"},
       {R"({"cmd":"stop"})", R"({"event":"stopped"})"}});
  helper.closeInput();
  EXPECT_TRUE(helper.wait());
}

}  // namespace
}  // namespace velmora::testing
