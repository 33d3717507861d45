// The contract of spawn() and Process on every system, with test_child as the
// child: what reaches the child, its exit status, termination, and timed
// waits. What only one system has is in posix_spawn_test.cpp and
// windows_platform_test.cpp.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "platform/child_process.h"
#include "platform/file.h"
#include "platform/run_to_end.h"
#include "platform/system.h"
#include "test_child.h"

namespace velmora::testing {
namespace {

using namespace std::string_view_literals;
using platform::createPipe;
using platform::runToEnd;
using platform::spawn;

constexpr std::chrono::seconds kGenerous{60};

// Bytes that a text mode, a code page or a console would change.
constexpr std::string_view kBinary = "\n\x1a\r\n\0\xff\r line\r\n\x1a"sv;

// The status of a child that was terminated.
std::string terminatedStatus() {
  return platform::kSystemKind == platform::SystemKind::windows ? "exit status 1"
                                                                : "signal: killed";
}

// A child that blocks reading its standard input until `input.writeEnd`
// closes, then exits with kStreamEnded.
struct BlockedChild {
  platform::Pipe input;
  std::unique_ptr<platform::Process> process;
};

void startBlockedChild(BlockedChild& child) {
  auto input = createPipe();
  ASSERT_TRUE(input.has_value()) << input.error().message();
  child.input = std::move(*input);
  platform::SpawnOptions options = testChildOptions({"block"});
  options.stdio.input = &child.input.readEnd;
  auto process = spawn(options);
  ASSERT_TRUE(process.has_value()) << process.error().message();
  child.process = std::move(*process);
}

// A fresh folder under the temporary folder, removed with its content afterwards.
class TempDir {
 public:
  TempDir() {
    const std::string number = std::to_string(std::random_device()());
    path_ = std::filesystem::temp_directory_path() / ("velmora-spawn-" + number);
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  std::filesystem::path operator/(std::u8string_view name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

std::string utf8Of(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// --- What the child gets ---------------------------------------------------------

TEST(Spawn, ArgumentsArriveExactly) {
  // Quoting on Windows: spaces, tabs, quotes and the backslashes before them.
  const std::vector<std::string> args = {"plain",
                                         "",
                                         "two words",
                                         "tab\there",
                                         "quote\"inside",
                                         "\"quoted\"",
                                         "trailing\\",
                                         "with space\\",
                                         "C:\\Program Files\\Tor\\",
                                         "back\\\\\"quote",
                                         "a\\\\b c",
                                         "\\\\server\\share\\",
                                         "\\",
                                         "\\\"",
                                         " ",
                                         "\"\"",
                                         "ends with quote\"",
                                         "Grüße 日本 \U0001F600",
                                         "--x=y"};
  std::vector<std::string> command = {"args"};
  command.insert(command.end(), args.begin(), args.end());
  auto run = runToEnd(testChildCommand(command));
  ASSERT_TRUE(run) << run.error().message();
  EXPECT_EQ(statusText(run->exit), "success");
  EXPECT_EQ(splitAtNul(run->output), args);
}

TEST(Spawn, BytesPassUnchangedThroughAChild) {
  platform::RunCommand command = testChildCommand({"copy"});
  command.input = std::string(kBinary);
  auto run = runToEnd(command);
  ASSERT_TRUE(run) << run.error().message();
  EXPECT_EQ(statusText(run->exit), "success");
  EXPECT_EQ(run->output, kBinary);
}

TEST(Spawn, OutputAndErrorMayShareOnePipe) {
  platform::RunCommand command = testChildCommand({"streams"});
  command.errors = platform::ErrorStream::withOutput;
  auto run = runToEnd(command);
  ASSERT_TRUE(run) << run.error().message();
  EXPECT_EQ(statusText(run->exit), "success");
  EXPECT_EQ(run->output, "outerr");
}

TEST(Spawn, MissingStdioIsTheNullDevice) {
  // "copy" reads an ended stream and "streams" writes successfully, or they
  // exit with a failure code.
  for (const char* role : {"copy", "streams"}) {
    auto process = spawn(testChildOptions({role}));
    ASSERT_TRUE(process.has_value()) << process.error().message();
    EXPECT_EQ(statusText((*process)->wait()), "success") << role;
  }
}

TEST(Spawn, WorkingDirectoryIsUsed) {
  TempDir dir;
  const std::filesystem::path workingDirectory = dir / u8"Zoë 日本";
  std::filesystem::create_directory(workingDirectory);
  platform::RunCommand command = testChildCommand({"cwd"});
  command.workingDirectory = utf8Of(workingDirectory);
  auto run = runToEnd(command);
  ASSERT_TRUE(run) << run.error().message();
  EXPECT_EQ(statusText(run->exit), "success");
  const std::u8string reported(run->output.begin(), run->output.end());
  EXPECT_TRUE(std::filesystem::equivalent(std::filesystem::path(reported), workingDirectory))
      << run->output;
}

// --- Exit and termination ---------------------------------------------------------

TEST(Spawn, ExitStatusReportsTheCode) {
  constexpr std::pair<std::string_view, std::string_view> kCases[] = {
      {"0", "success"},
      {"3", "exit status 3"},
      {"255", "exit status 255"},
  };
  for (const auto& [code, text] : kCases) {
    auto process = spawn(testChildOptions({"exit", std::string(code)}));
    ASSERT_TRUE(process.has_value()) << process.error().message();
    EXPECT_EQ(statusText((*process)->wait()), text);
  }
}

TEST(Spawn, TerminateWhileAnotherThreadWaits) {
  BlockedChild blocked;
  ASSERT_NO_FATAL_FAILURE(startBlockedChild(blocked));
  Result<void> waited;
  std::thread waiter([&] { waited = blocked.process->wait(); });
  EXPECT_EQ(statusText(blocked.process->terminate()), "success");
  waiter.join();
  EXPECT_EQ(statusText(waited), terminatedStatus());
}

// --- Timed waits ------------------------------------------------------------------

TEST(WaitUntil, AChildThatEndsInTimeGivesItsExit) {
  BlockedChild blocked;
  ASSERT_NO_FATAL_FAILURE(startBlockedChild(blocked));
  blocked.input.writeEnd.close();
  const auto ended = blocked.process->waitUntil(std::chrono::steady_clock::now() + kGenerous);
  ASSERT_TRUE(ended.has_value());
  EXPECT_EQ(statusText(*ended), "exit status " + std::to_string(kStreamEnded));
}

TEST(WaitUntil, TheDeadlinePassesWhileTheChildRuns) {
  BlockedChild blocked;
  ASSERT_NO_FATAL_FAILURE(startBlockedChild(blocked));
  // A deadline already past answers at once; a near one only once it has come.
  EXPECT_FALSE(blocked.process->waitUntil(std::chrono::steady_clock::now() - kGenerous));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
  EXPECT_FALSE(blocked.process->waitUntil(deadline));
  EXPECT_GE(std::chrono::steady_clock::now(), deadline);
  // Still the child's to wait for, and to end.
  blocked.input.writeEnd.close();
  const auto ended = blocked.process->waitUntil(std::chrono::steady_clock::now() + kGenerous);
  ASSERT_TRUE(ended.has_value());
  EXPECT_EQ(statusText(*ended), "exit status " + std::to_string(kStreamEnded));
}

TEST(WaitUntil, AChildThatHasEndedAlreadyGivesItsExit) {
  auto output = createPipe();
  ASSERT_TRUE(output.has_value()) << output.error().message();
  platform::SpawnOptions options = testChildOptions({"exit", "3"});
  options.stdio.output = &output->writeEnd;
  auto process = spawn(options);
  ASSERT_TRUE(process.has_value()) << process.error().message();
  output->writeEnd.close();
  // Its output ends when it does.
  char buffer[16];
  EXPECT_EQ(output->readEnd.read(buffer).value_or(1), 0u);
  const auto ended = (*process)->waitUntil(std::chrono::steady_clock::now() + kGenerous);
  ASSERT_TRUE(ended.has_value());
  EXPECT_EQ(statusText(*ended), "exit status 3");
}

TEST(WaitUntil, ATerminatedChildEndsTheWait) {
  BlockedChild blocked;
  ASSERT_NO_FATAL_FAILURE(startBlockedChild(blocked));
  std::optional<Result<void>> ended;
  std::thread waiter(
      [&] { ended = blocked.process->waitUntil(std::chrono::steady_clock::now() + kGenerous); });
  EXPECT_EQ(statusText(blocked.process->terminate()), "success");
  waiter.join();
  ASSERT_TRUE(ended.has_value());
  EXPECT_EQ(statusText(*ended), terminatedStatus());
}

}  // namespace
}  // namespace velmora::testing
