// The state folder as others may have prepared it: owners, modes and kinds
// of the folder and of what Tor reads and writes in it.

#include "tor/state_check.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <chrono>
#include <functional>
#include <iostream>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/run_to_end.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kNobody = 65534;

struct Case {
  const char* name;
  std::function<void(const SlotFiles&)> prepare;
  std::string problem;     // after "unsafe state folder <S>: "; "" when it passes
  bool needsRoot = false;  // giving an entry away takes root
};

void write(const std::string& path, mode_t mode) {
  std::ofstream(path) << "SocksPort 9999\n";
  ::chmod(path.c_str(), mode);
}

TEST(StateCheck, RefusesWhatOthersOwnOrCanWriteAndNamesIt) {
  const fs::path root = fs::temp_directory_path() / ("velmora-check-" + std::to_string(::getpid()));
  const Case cases[] = {
      {"fresh", [](const SlotFiles&) {}, ""},
      {"the user's own no-torrc, data and cookie",
       [](const SlotFiles& f) {
         write(f.noTorrc, 0644);
         fs::create_directory(f.dataDir);
         write(f.cookie, 0600);
       },
       ""},
      {"missing", [](const SlotFiles& f) { fs::remove(f.stateDir); }, "it does not exist"},
      {"group-writable folder", [](const SlotFiles& f) { ::chmod(f.stateDir.c_str(), 0770); },
       "it can be written by other users"},
      {"world-writable folder", [](const SlotFiles& f) { ::chmod(f.stateDir.c_str(), 01777); },
       "it can be written by other users"},
      {"folder given away",
       [](const SlotFiles& f) {
         (void)::chown(f.stateDir.c_str(), kNobody, static_cast<gid_t>(-1));
       },
       "it is owned by another user", true},
      {"folder is a link",
       [](const SlotFiles& f) {
         fs::rename(f.stateDir, f.stateDir + "-real");
         fs::create_directory_symlink(f.stateDir + "-real", f.stateDir);
       },
       "it is a symbolic link"},
      {"folder is a file",
       [](const SlotFiles& f) {
         fs::remove(f.stateDir);
         write(f.stateDir, 0600);
       },
       "it is not a folder"},
      {"group-writable no-torrc", [](const SlotFiles& f) { write(f.noTorrc, 0660); },
       "no-torrc can be written by other users"},
      {"no-torrc given away",
       [](const SlotFiles& f) {
         write(f.noTorrc, 0644);
         (void)::chown(f.noTorrc.c_str(), kNobody, static_cast<gid_t>(-1));
       },
       "no-torrc is owned by another user", true},
      {"no-torrc is a link",
       [](const SlotFiles& f) { fs::create_symlink("/etc/hostname", f.noTorrc); },
       "no-torrc is a symbolic link"},
      {"no-torrc is a folder", [](const SlotFiles& f) { fs::create_directory(f.noTorrc); },
       "no-torrc is not a regular file"},
      {"data is a file", [](const SlotFiles& f) { write(f.dataDir, 0600); },
       "data-2 is not a folder"},
      {"world-writable data",
       [](const SlotFiles& f) {
         fs::create_directory(f.dataDir);
         ::chmod(f.dataDir.c_str(), 0777);
       },
       "data-2 can be written by other users"},
      {"cookie is a link",
       [](const SlotFiles& f) { fs::create_symlink(f.stateDir + "/elsewhere", f.cookie); },
       "control_auth_cookie-2 is a symbolic link"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needsRoot && ::geteuid() != 0) {
      std::cout << "skipped without root: " << c.name << "\n";
      continue;
    }
    fs::remove_all(root);
    fs::create_directories(root / "state");
    ::chmod((root / "state").c_str(), 0700);
    const SlotFiles files = slotFiles((root / "state").string(), 2);
    c.prepare(files);
    const Result<void> checked = checkStateFolder(files);
    if (c.problem.empty()) {
      EXPECT_TRUE(checked) << checked.error().message();
    } else {
      ASSERT_FALSE(checked);
      EXPECT_EQ(checked.error().message(),
                "unsafe state folder " + files.stateDir + ": " + c.problem);
    }
  }
  fs::remove_all(root);
}

TEST(StateCheck, AnEntryThatCannotBeSeenIsNamedWithTheSystemsReason) {
  if (::geteuid() == 0) {
    // Root sees through every folder: the case runs again as nobody.
    if (!fs::exists("/usr/bin/setpriv")) GTEST_SKIP() << "/usr/bin/setpriv (util-linux) is missing";
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    platform::RunCommand asNobody;
    asNobody.program = "/usr/bin/setpriv";
    asNobody.args = {"--reuid=" + std::to_string(kNobody), "--regid=" + std::to_string(kNobody),
                     "--clear-groups", "--", self,
                     "--gtest_filter=StateCheck.AnEntryThatCannotBeSeenIsNamedWithTheSystemsReason"};
    asNobody.errors = platform::ErrorStream::withOutput;
    asNobody.limit = std::chrono::seconds(60);
    auto run = platform::runToEnd(asNobody);
    ASSERT_TRUE(run) << run.error().message();
    if (run->output.find("setpriv: failed to execute") != std::string::npos) {
      GTEST_SKIP() << "nobody cannot run this test program where it is: " << run->output;
    }
    EXPECT_TRUE(run->exit) << run->output;
    EXPECT_NE(run->output.find("[  PASSED  ] 1 test"), std::string::npos) << run->output;
    return;
  }
  const fs::path root =
      fs::temp_directory_path() / ("velmora-hidden-" + std::to_string(::getpid()));
  fs::create_directories(root / "state");
  ::chmod((root / "state").c_str(), 0);
  const SlotFiles files = slotFiles((root / "state").string(), 1);
  const Result<void> checked = checkStateFolder(files);
  ::chmod((root / "state").c_str(), 0700);
  fs::remove_all(root);
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().message(), "cannot check state folder " + files.stateDir + ": stat " +
                                           files.noTorrc + ": Permission denied");
}

}  // namespace
}  // namespace velmora
