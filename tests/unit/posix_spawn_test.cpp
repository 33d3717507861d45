// What only the POSIX implementation of spawning has: a failed exec reported
// through the error pipe, case-sensitive environment names, no descriptor
// beyond the three given, and terminating a reaped child. The contract every
// system shares is in spawn_test.cpp; the child is test_child.

#ifdef _WIN32
#error "posix_spawn_test.cpp tests the POSIX implementation only."
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "platform/file.h"
#include "platform/posix/errno_text.h"
#include "platform/posix/unique_fd.h"
#include "platform/child_process.h"
#include "platform/run_to_end.h"
#include "test_child.h"

namespace velmora::platform {
namespace {

using testing::splitAtNul;
using testing::statusText;

// --- Helpers -------------------------------------------------------------------

SpawnOptions programOnly(std::string program) {
  SpawnOptions options;
  options.program = std::move(program);
  return options;
}

struct Finished {
  Result<void> status;
  std::string output;
};

// The child run to its end, with the variables set on top of ours.
Finished runChild(std::vector<std::string> args,
                  std::vector<std::pair<std::string, std::string>> environment = {}) {
  RunCommand command = testing::testChildCommand(std::move(args));
  command.environment = std::move(environment);
  auto run = runToEnd(command);
  if (!run) return {std::unexpected(run.error()), ""};
  return {run->exit, run->output};
}

// A fresh folder under the temporary folder, removed with its content afterwards.
class TempDir {
 public:
  TempDir() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "velmora-spawn-XXXXXX").string();
    EXPECT_NE(::mkdtemp(pattern.data()), nullptr);
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  std::string operator/(std::string_view name) const { return path_ + "/" + std::string(name); }

 private:
  std::string path_;
};

// --- Failed starts --------------------------------------------------------------

// exec fails in the child, after the fork: its errno crosses the error pipe
// and names the call and the system's reason.
TEST(PosixSpawn, AFailedExecGivesTheCallAndTheSystemReason) {
  TempDir dir;
  const std::string notExecutable = dir / "not-executable";
  std::ofstream(notExecutable) << "#!/bin/sh\nexit 0\n";
  ASSERT_EQ(::chmod(notExecutable.c_str(), 0644), 0);
  const std::string folder = dir / "folder";
  std::filesystem::create_directory(folder);
  const std::string missing = dir / "missing";

  SpawnOptions missingWorkingFolder = testing::testChildOptions({"exit", "0"});
  missingWorkingFolder.workingDirectory = dir / "no-such-folder";
  const std::pair<SpawnOptions, std::string> kCases[] = {
      {programOnly(notExecutable), "fork/exec " + notExecutable + ": " + errnoText(EACCES)},
      {programOnly(folder), "fork/exec " + folder + ": " + errnoText(EACCES)},
      {programOnly(missing), "fork/exec " + missing + ": " + errnoText(ENOENT)},
      {missingWorkingFolder,
       "fork/exec " + missingWorkingFolder.program + ": " + errnoText(ENOENT)},
  };
  for (const auto& [options, message] : kCases) {
    auto process = spawn(options);
    ASSERT_FALSE(process.has_value()) << options.program;
    EXPECT_EQ(process.error().message(), message);
  }
}

// --- What the child gets ---------------------------------------------------------

TEST(PosixSpawn, EnvironmentOverridesReplaceAndTheRestIsInherited) {
  ASSERT_EQ(::setenv("VELMORA_POSIXSPAWN_OLD", "old", 1), 0);
  ASSERT_EQ(::setenv("VELMORA_POSIXSPAWN_KEEP", "kept", 1), 0);
  // Names are case-sensitive here: the lowercase one is a variable of its own.
  const Finished finished = runChild({"env"}, {{"VELMORA_POSIXSPAWN_OLD", "new"},
                                               {"velmora_posixspawn_keep", "other"},
                                               {"VELMORA_POSIXSPAWN_NEW", "Grüße"}});
  EXPECT_EQ(statusText(finished.status), "success");
  std::vector<std::string> ours;
  for (const std::string& entry : splitAtNul(finished.output)) {
    if (entry.starts_with("VELMORA_POSIXSPAWN") || entry.starts_with("velmora_posixspawn")) {
      ours.push_back(entry);
    }
  }
  std::sort(ours.begin(), ours.end());
  EXPECT_EQ(ours, (std::vector<std::string>{
                      "VELMORA_POSIXSPAWN_KEEP=kept", "VELMORA_POSIXSPAWN_NEW=Grüße",
                      "VELMORA_POSIXSPAWN_OLD=new", "velmora_posixspawn_keep=other"}));
  ::unsetenv("VELMORA_POSIXSPAWN_OLD");
  ::unsetenv("VELMORA_POSIXSPAWN_KEEP");
}

// A descriptor this process holds open for children, the mistake spawn()
// guards against, does not reach the child: it has its three streams only.
TEST(PosixSpawn, OnlyTheThreeStreamsReachTheChild) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);  // inheritable on purpose
  const posix::UniqueFd readEnd(ends[0]);
  const posix::UniqueFd writeEnd(ends[1]);
  ASSERT_EQ(::fcntl(writeEnd.get(), F_GETFD) & FD_CLOEXEC, 0);
  const Finished finished = runChild({"fds"});
  EXPECT_EQ(statusText(finished.status), "success");
  EXPECT_EQ(finished.output, "0 1 2 ");
}

// --- Exit and termination ---------------------------------------------------------

// Once the child is reaped its pid may belong to another process: terminating
// then signals nothing and says so.
TEST(PosixSpawn, TerminateAfterTheChildIsReapedSignalsNothing) {
  auto process = spawn(testing::testChildOptions({"exit", "0"}));
  ASSERT_TRUE(process.has_value()) << process.error().message();
  EXPECT_EQ(statusText((*process)->wait()), "success");
  EXPECT_EQ(statusText((*process)->terminate()), "os: process already finished");
}

}  // namespace
}  // namespace velmora::platform
