// The state folder shared by helpers that run at the same time, and one that
// others could write to.

#include <filesystem>
#include <fstream>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "fixture.h"
#include "log_lines.h"
#include "native_path.h"
#include "os_probe.h"
#include "script_lines.h"
#include "stand_in_record.h"
#include "tor_command_line.h"
#include "tor/state_slot.h"

namespace velmora::testing {
namespace {

namespace fs = std::filesystem;

// Builds the first message a helper logs. The process id in it tells which of several helpers
// wrote a log.
std::string banner(HelperProcess& helper) {
  return "velmora-tor-helper 1.0.0 started (pid " + std::to_string(helper.process().pid()) + ")";
}

// The log was written by one helper alone: its own banner first, no NUL byte
// (what a second writer that truncated it would leave), and its Tor's line.
void expectOwnLog(const std::string& log, HelperProcess& helper, std::int64_t torPid) {
  // A writer keeps its own file offset, so if another truncates the file, its next write lands
  // past the new end and the gap reads back as NUL bytes.
  EXPECT_EQ(log.find('\0'), std::string::npos);
  const auto messages = logMessages(log);
  // Ends only this function when the log is empty, before front() is called on an empty vector.
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages.front(), banner(helper));
  // Counts banners by prefix, without the pid, so a second helper's banner in the same file would
  // make this 2.
  EXPECT_EQ(
      std::count_if(messages.begin(), messages.end(),
                    [](const std::string& m) { return m.starts_with("velmora-tor-helper "); }),
      1);
  // The space after the number matters: without it, pid 12 would also match a line about pid 123.
  EXPECT_TRUE(std::any_of(messages.begin(), messages.end(), [&](const std::string& m) {
    return m.starts_with("tor pid " + std::to_string(torPid) + " ");
  })) << log;
}

TEST(StateFolder, TwoHelpersAtOnceEachReachReadyWithTheirOwnSlot) {
  Fixture fixture("twohelpers");
  const auto readyTor = [&](const std::string& record) {
    return lines({"record " + fixture.path(record), "out " + bootstrapLine(100, "Done"), "hang"});
  };
  fixture.installTor(readyTor("record1"));
  std::ofstream(fixture.root() / "script2.txt", std::ios::binary) << readyTor("record2");
  Environment second = fixture.environment();
  // Entry 2 is replaced by position, so this relies on the fixture listing the script's path
  // third.
  second[2].second = fixture.path("script2.txt");

  // The first helper must be ready before the other one starts: that order decides who holds slot
  // 1, and the checks below count on it.
  HelperProcess first(fixture.environment());
  first.request(R"({"cmd":"start"})");
  ASSERT_TRUE(first.nextEventStartingWith(R"({"event":"ready")"));
  HelperProcess other(second);
  other.request(R"({"cmd":"start"})");
  ASSERT_TRUE(other.nextEventStartingWith(R"({"event":"ready")"));

  const StandInRecord one = waitForRecord(fixture, "record1");
  const StandInRecord two = waitForRecord(fixture, "record2");
  ASSERT_EQ(one.args.size(), 27u);
  ASSERT_EQ(two.args.size(), 27u);
  // Slot 1 uses the plain names and slot 2 adds "-2". Only no-torrc is the same file for both.
  const auto stateFile = [&](const char* name) { return native(fixture.stateDir() / name); };
  EXPECT_EQ(torFlagValue(one.args, "-f"), stateFile("no-torrc"));
  EXPECT_EQ(torFlagValue(two.args, "-f"), stateFile("no-torrc"));
  EXPECT_EQ(torFlagValue(one.args, "--CookieAuthFile"), stateFile("control_auth_cookie"));
  EXPECT_EQ(torFlagValue(two.args, "--CookieAuthFile"), stateFile("control_auth_cookie-2"));
  EXPECT_EQ(torFlagValue(one.args, "--DataDirectory"), stateFile("data"));
  EXPECT_EQ(torFlagValue(two.args, "--DataDirectory"), stateFile("data-2"));

  // The logs are read after both helpers have ended, so nothing is still being written to them.
  first.closeInput();
  EXPECT_TRUE(first.wait());
  other.closeInput();
  EXPECT_TRUE(other.wait());
  expectOwnLog(fixture.log(), first, one.pid);
  expectOwnLog(fixture.readFile("state/helper-2.log"), other, two.pid);

  // Both gone: the next helper takes the first slot again, with its guards.
  HelperProcess next(fixture.environment());
  // No command is needed here: just starting puts this helper's banner first in helper.log, in
  // place of the first helper's.
  next.closeInput();
  EXPECT_TRUE(next.wait());
  EXPECT_EQ(logMessages(fixture.log()).front(), banner(next));
}

TEST(StateFolder, WithEverySlotTakenStartSaysSoAndNoLogIsTouched) {
  Fixture fixture("noslot");
  fixture.installTor(lines({"record " + fixture.path("record"), "hang"}));
  fs::create_directories(fixture.stateDir());
  // Known content, compared at the end, so that both truncating and appending would show.
  std::ofstream(fixture.stateDir() / "helper.log", std::ios::binary) << "another helper's log\n";
  // Keeps every claimed slot in this process until the test ends, so the helper finds none free.
  std::vector<Slot> held;
  for (int i = 0; i < kSlotCount; ++i) {
    auto slot = claimSlot(utf8(fixture.stateDir()));
    ASSERT_TRUE(slot) << slot.error().message();
    held.push_back(std::move(*slot));
  }
  HelperProcess helper(fixture.environment(), "", {}, HelperProcess::Reading::atOnce,
                       fixture.path("stderr"));
  helper.request(R"({"cmd":"start"})");
  // The 8 is written out while the loop above uses kSlotCount, so a change of that constant must
  // be made here too.
  const std::string noSlot =
      "all 8 helper slots of the state folder " + native(fixture.stateDir()) + " are in use";
  EXPECT_EQ(helper.nextEvent(),
            R"({"event":"error","message":")" + jsonText(noSlot) + R"("})");
  // A failed start does not end the helper: it still answers, and as idle.
  helper.request(R"({"cmd":"status"})");
  EXPECT_EQ(helper.nextEvent(), kIdleStatus);
  helper.closeInput();
  EXPECT_TRUE(helper.wait());
  EXPECT_FALSE(fs::exists(fixture.root() / "record"));
  EXPECT_EQ(fixture.log(), "another helper's log\n");
  // Its own log goes to standard error, which the browser keeps.
  const auto logged = logMessages(fixture.readFile("stderr"));
  ASSERT_FALSE(logged.empty());
  EXPECT_EQ(logged.front(), banner(helper));
  // The same reason is logged twice under different prefixes, once for the slot and once for the
  // refused start.
  EXPECT_EQ(std::count(logged.begin(), logged.end(), "no slot: " + noSlot), 1);
  EXPECT_EQ(std::count(logged.begin(), logged.end(), "start failed: " + noSlot), 1);
}

// A state folder that cannot be made is refused for the reason it cannot
// be made, not for what that leaves missing further on.
TEST(StateFolder, OneThatCannotBeMadeIsRefusedForThatReason) {
  // A regular file stands where the parent folder should be, so creating "state" below it fails
  // whatever the user's permissions.
  Fixture fixture("unmakeable");
  fixture.installTor(lines({"record " + fixture.path("record"), "hang"}));
  std::ofstream(fixture.root() / "a-file") << "not a folder\n";
  Environment environment = fixture.environment();
  for (auto& [name, value] : environment) {
    if (name == "VELMORA_TOR_STATE") value = native(fixture.root() / "a-file" / "state");
  }
  HelperProcess helper(environment);
  helper.request(R"({"cmd":"start"})");
  const auto event = helper.nextEvent();
  ASSERT_TRUE(event);
  // Only the start is compared, because the rest of the message depends on the system.
  EXPECT_TRUE(event->starts_with(R"({"event":"error","message":"mkdir )")) << *event;
  EXPECT_EQ(event->find("helper.lock"), std::string::npos) << *event;
  helper.closeInput();
  EXPECT_TRUE(helper.wait());
  EXPECT_FALSE(fs::exists(fixture.root() / "record"));
}

// The system lets the slot go with the process, however it ends.
TEST(StateFolder, AKilledHelpersSlotIsFreeAgain) {
  Fixture fixture("killedslot");
  fixture.installTor(lines({"out " + bootstrapLine(100, "Done"), "hang"}));
  HelperProcess helper(fixture.environment());
  helper.request(R"({"cmd":"start"})");
  ASSERT_TRUE(helper.nextEventStartingWith(R"({"event":"ready")"));
  // While the helper lives it holds slot 1, so this claim gets 2. It is kept to the end of the
  // test, so the 1 claimed later can only be the killed helper's slot.
  auto taken = claimSlot(utf8(fixture.stateDir()));
  ASSERT_TRUE(taken) << taken.error().message();
  EXPECT_EQ(taken->number, 2);
  // The wait that follows makes sure the process is gone before the next claim. Its result is
  // dropped because a killed helper does not end normally.
  killOutright(helper.process().pid());
  (void)helper.wait();
  auto freed = claimSlot(utf8(fixture.stateDir()));
  ASSERT_TRUE(freed) << freed.error().message();
  EXPECT_EQ(freed->number, 1);
}

struct Unsafe {
  const char* name;
  const char* entry;  // made writable by everyone; "" for the state folder
  // The end of the expected error, after the folder's path and a colon.
  std::string problem;
};

class UnsafeStateFolder : public ::testing::TestWithParam<Unsafe> {};

// A folder or no-torrc that another user could have written: Tor is never
// started, whatever no-torrc says.
TEST_P(UnsafeStateFolder, IsRefusedBeforeTorStarts) {
  const Unsafe& c = GetParam();
  Fixture fixture("unsafe");
  fixture.installTor(lines({"record " + fixture.path("record"), "hang"}));
  HelperProcess helper(fixture.environment());
  helper.request(R"({"cmd":"status"})");
  ASSERT_EQ(helper.nextEvent(), kIdleStatus);  // the helper has made its folder
  // With an empty entry this is still the state folder's own path.
  const fs::path target = fixture.stateDir() / c.entry;
  if (*c.entry != '\0') {
    // A line that would have Tor launch a program if it read this file.
    std::ofstream(target, std::ios::binary) << "ClientTransportPlugin x exec /bin/false\n";
  }
  ASSERT_TRUE(letEveryoneWrite(utf8(target)));
  helper.request(R"({"cmd":"start"})");
  // The path is the folder's in both cases. For no_torrc the message ends ": no-torrc can be
  // written by other users", so only the problem text names the file.
  EXPECT_EQ(helper.nextEvent(), R"({"event":"error","message":"unsafe state folder )" +
                                    jsonText(native(fixture.stateDir())) + ": " + c.problem +
                                    R"("})");
  helper.closeInput();
  EXPECT_TRUE(helper.wait());
  EXPECT_FALSE(fs::exists(fixture.root() / "record"));
}

// The names become part of the test names, where GoogleTest does not allow a hyphen, hence
// no_torrc for the file no-torrc.
INSTANTIATE_TEST_SUITE_P(StateFolder, UnsafeStateFolder,
                         ::testing::Values(Unsafe{"folder", "", "it can be written by other users"},
                                           Unsafe{"no_torrc", "no-torrc",
                                                  "no-torrc can be written by other users"}),
                         [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace velmora::testing
