// What only the POSIX implementation of spawning has: a failed exec reported
// through the error pipe, the environment and working folder given to the
// child, no descriptor beyond the three given, and terminating a reaped child.
// Child processes are posix_child, next to this program.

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
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

#include "base/path.h"
#include "platform/file.h"
#include "platform/posix/errno_text.h"
#include "platform/posix/unique_fd.h"
#include "platform/child_process.h"
#include "platform/this_process.h"
#include "read_all.h"

namespace velmora::platform {
namespace {

// --- Helpers -------------------------------------------------------------------

std::string statusText(const Result<void>& result) {
  return result ? "success" : result.error().message();
}

std::vector<std::string> splitAtNul(std::string_view text) {
  std::vector<std::string> parts;
  for (std::size_t end = text.find('\0'); end != std::string_view::npos; end = text.find('\0')) {
    parts.emplace_back(text.substr(0, end));
    text.remove_prefix(end + 1);
  }
  return parts;
}

SpawnOptions programOnly(std::string program) {
  SpawnOptions options;
  options.program = std::move(program);
  return options;
}

SpawnOptions childOptions(std::vector<std::string> args) {
  auto self = executablePath();
  EXPECT_TRUE(self.has_value());
  SpawnOptions options;
  options.program =
      join(PathStyle::posix, {directoryPart(PathStyle::posix, self.value_or("")), "posix_child"});
  options.args = std::move(args);
  return options;
}

struct Finished {
  Result<void> status;
  std::string output;
};

// Runs the child to its end with stdout on a pipe and returns its exit status
// and output. The output is read to its end first: the child may fill the pipe.
Finished runToEnd(SpawnOptions options) {
  auto out = createPipe();
  EXPECT_TRUE(out.has_value());
  options.stdio.output = &out->writeEnd;
  auto process = spawn(options);
  if (!process) return {std::unexpected(process.error()), ""};
  out->writeEnd.close();
  std::string output = testing::readAll(out->readEnd);
  return {(*process)->wait(), output};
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

  SpawnOptions missingWorkingFolder = childOptions({"exit", "0"});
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

TEST(PosixSpawn, ArgumentsArriveExactly) {
  const std::vector<std::string> args = {"", "two words", "quote \" and \\", "Grüße", "--x=y"};
  std::vector<std::string> command = {"args"};
  command.insert(command.end(), args.begin(), args.end());
  const Finished finished = runToEnd(childOptions(command));
  EXPECT_EQ(statusText(finished.status), "success");
  EXPECT_EQ(splitAtNul(finished.output), args);
}

TEST(PosixSpawn, EnvironmentOverridesReplaceAndTheRestIsInherited) {
  ASSERT_EQ(::setenv("VELMORA_POSIXSPAWN_OLD", "old", 1), 0);
  ASSERT_EQ(::setenv("VELMORA_POSIXSPAWN_KEEP", "kept", 1), 0);
  SpawnOptions options = childOptions({"env"});
  // Names are case-sensitive here: the lowercase one is a variable of its own.
  options.environment = {{"VELMORA_POSIXSPAWN_OLD", "new"},
                         {"velmora_posixspawn_keep", "other"},
                         {"VELMORA_POSIXSPAWN_NEW", "Grüße"}};
  const Finished finished = runToEnd(options);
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

TEST(PosixSpawn, WorkingDirectoryIsUsed) {
  TempDir dir;
  const std::string workingDirectory = dir / "Zoë 日本";
  std::filesystem::create_directory(workingDirectory);
  SpawnOptions options = childOptions({"cwd"});
  options.workingDirectory = workingDirectory;
  const Finished finished = runToEnd(options);
  EXPECT_EQ(statusText(finished.status), "success");
  EXPECT_EQ(std::filesystem::canonical(finished.output),
            std::filesystem::canonical(workingDirectory));
}

// A descriptor this process holds open for children, the mistake spawn()
// guards against, does not reach the child: it has its three streams only.
TEST(PosixSpawn, OnlyTheThreeStreamsReachTheChild) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);  // inheritable on purpose
  const posix::UniqueFd readEnd(ends[0]);
  const posix::UniqueFd writeEnd(ends[1]);
  ASSERT_EQ(::fcntl(writeEnd.get(), F_GETFD) & FD_CLOEXEC, 0);
  const Finished finished = runToEnd(childOptions({"fds"}));
  EXPECT_EQ(statusText(finished.status), "success");
  EXPECT_EQ(finished.output, "0 1 2 ");
}

// --- Exit and termination ---------------------------------------------------------

TEST(PosixSpawn, ExitStatusReportsTheCode) {
  constexpr std::pair<std::string_view, std::string_view> kCases[] = {
      {"0", "success"},
      {"3", "exit status 3"},
      {"255", "exit status 255"},
  };
  for (const auto& [code, text] : kCases) {
    EXPECT_EQ(statusText(runToEnd(childOptions({"exit", std::string(code)})).status), text);
  }
}

TEST(PosixSpawn, TerminateWhileAnotherThreadWaits) {
  auto input = createPipe();
  ASSERT_TRUE(input.has_value());
  SpawnOptions options = childOptions({"block"});
  options.stdio.input = &input->readEnd;
  auto process = spawn(options);
  ASSERT_TRUE(process.has_value()) << process.error().message();

  Result<void> waited;
  std::thread waiter([&] { waited = (*process)->wait(); });
  EXPECT_EQ(statusText((*process)->terminate()), "success");
  waiter.join();
  EXPECT_EQ(statusText(waited), "signal: killed");
}

// Once the child is reaped its pid may belong to another process: terminating
// then signals nothing and says so.
TEST(PosixSpawn, TerminateAfterTheChildIsReapedSignalsNothing) {
  auto process = spawn(childOptions({"exit", "0"}));
  ASSERT_TRUE(process.has_value()) << process.error().message();
  EXPECT_EQ(statusText((*process)->wait()), "success");
  EXPECT_EQ(statusText((*process)->terminate()), "os: process already finished");
}

}  // namespace
}  // namespace velmora::platform
