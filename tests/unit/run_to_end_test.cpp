// runToEnd with test_child: both streams read at once, the limit, the cap on
// the output, and what fails the run itself.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <string_view>
#include <utility>

#include "failing_starter.h"
#include "platform/run_to_end.h"
#include "platform/system.h"
#include "test_child.h"

namespace velmora::testing {
namespace {

using platform::ErrorStream;
using platform::runToEnd;

// Far more than a pipe holds on any system (4 KiB on Windows, 64 KiB on Linux).
constexpr std::size_t kLarge = 1 << 20;

// The child writes kLarge bytes of 'o' to its output and as many of 'e' to its errors. A reader
// that took one stream to its end before the other would leave the child stuck on a full pipe, and
// the run would never finish.
TEST(RunToEnd, BothStreamsFullAtOnceDoNotBlockIt) {
  // The discarded case expects no errors text although the child floods that stream just the same.
  const std::pair<ErrorStream, std::string> kCases[] = {
      {ErrorStream::apart, std::string(kLarge, 'e')},
      {ErrorStream::discarded, ""},
  };
  for (const auto& [errors, expected] : kCases) {
    platform::RunCommand command = testChildCommand({"flood", std::to_string(kLarge)});
    command.errors = errors;
    auto run = runToEnd(command);
    ASSERT_TRUE(run) << run.error().message();
    EXPECT_EQ(statusText(run->exit), "success");
    EXPECT_FALSE(run->terminatedAtLimit);
    EXPECT_EQ(run->output, std::string(kLarge, 'o'));
    EXPECT_EQ(run->errors, expected);
  }
}

TEST(RunToEnd, MergedStreamsArriveOnTheOutput) {
  platform::RunCommand command = testChildCommand({"flood", std::to_string(kLarge)});
  command.errors = ErrorStream::withOutput;
  auto run = runToEnd(command);
  ASSERT_TRUE(run) << run.error().message();
  EXPECT_EQ(statusText(run->exit), "success");
  // Only the size is compared, 2 * 1048576 = 2097152 bytes, because the order in which the two
  // streams mix is not fixed.
  EXPECT_EQ(run->output.size(), 2 * kLarge);
  EXPECT_EQ(run->errors, "");
}

TEST(RunToEnd, GivesTheExitAsWaitDoes) {
  constexpr std::pair<std::string_view, std::string_view> kCases[] = {
      {"0", "success"},
      {"3", "exit status 3"},
      {"255", "exit status 255"},
  };
  for (const auto& [code, text] : kCases) {
    auto run = runToEnd(testChildCommand({"exit", std::string(code)}));
    ASSERT_TRUE(run) << run.error().message();
    EXPECT_EQ(statusText(run->exit), text);
    EXPECT_FALSE(run->terminatedAtLimit);
  }
}

TEST(RunToEnd, TheLimitTerminatesAChildThatDoesNotEnd) {
  platform::RunCommand command = testChildCommand({"hang"});
  command.limit = std::chrono::milliseconds(200);
  auto run = runToEnd(command);
  ASSERT_TRUE(run) << run.error().message();
  EXPECT_TRUE(run->terminatedAtLimit);
  // Windows has no signals, so there the forced end shows as a plain exit status.
  EXPECT_EQ(statusText(run->exit), platform::kSystemKind == platform::SystemKind::windows
                                       ? "exit status 1"
                                       : "signal: killed");
  // The limit may strike before the child has written its word, so an empty output or the first
  // part of "started" passes too.
  EXPECT_TRUE(std::string_view("started").starts_with(run->output)) << run->output;
}

TEST(RunToEnd, OutputPastTheCapTerminatesIt) {
  platform::RunCommand command = testChildCommand({"flood", std::to_string(kLarge)});
  command.errors = ErrorStream::discarded;
  command.maxOutput = 4096;
  auto run = runToEnd(command);
  ASSERT_TRUE(run) << run.error().message();
  EXPECT_TRUE(run->outputTooLong);
  EXPECT_FALSE(run->terminatedAtLimit);
  // Going past the cap does not fail the run itself: run holds a value, and the failure shows in
  // its exit.
  EXPECT_FALSE(run->exit);
  EXPECT_LE(run->output.size(), 4096u);
}

TEST(RunToEnd, FailsWhenAThreadCannotStart) {
  platform::RunCommand command = testChildCommand({"copy"});
  command.input = "in";
  for (int failing = 1; failing <= 3; ++failing) {  // output, errors, input
    SCOPED_TRACE("thread " + std::to_string(failing));
    // A failure at 3 comes when two threads have already been started, so runToEnd has to give up
    // with those under way and still return the starter's error.
    auto run = runToEnd(command, failingStarter(failing));
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error().message(), "could not start a thread: none for this test");
  }
}

TEST(RunToEnd, FailsWhenTheProgramCannotStart) {
  platform::RunCommand command = testChildCommand({});
  command.program += "-missing";
  auto run = runToEnd(command);
  ASSERT_FALSE(run);
  // The message is searched for the program's path, not compared whole, so the system's own
  // wording may vary.
  EXPECT_NE(run.error().message().find(command.program), std::string::npos)
      << run.error().message();
}

}  // namespace
}  // namespace velmora::testing
