// Many start/stop cycles with status requests in between: afterwards the
// helper holds what it held before (descriptors or handles, threads, resident
// memory within a stated slack), and no Tor process or zombie is left.

#include <gtest/gtest.h>

#include <iostream>

#include "fixture.h"
#include "os_probe.h"
#include "script_lines.h"
#include "soak_platform.h"

namespace velmora::testing {
namespace {

constexpr int kStatusPerPhase = 3;  // status requests written right behind each start and stop
constexpr int kWarmUpCycles = 20;   // first-use allocations and cached thread stacks settle
// Allocator arenas and the thread-stack cache may hold a little more after
// the run than after the warm-up; a leak of one allocation per cycle would not fit.
constexpr std::int64_t kResidentSlack = 1 << 20;

const std::string kStatusRequest = frameOf(R"({"cmd":"status"})");

struct Phase {
  int statuses = 0;
  bool done = false;  // ready after start, stopped after stop
};

// Reads the events of one phase; fails on anything a healthy cycle never sends.
// A start of Tor that Wine lost ends the phase with `lostStart` set.
::testing::AssertionResult readPhase(HelperProcess& helper, const std::string& doneEvent,
                                     const std::string& statusPrefix, bool* lostStart = nullptr) {
  Phase phase;
  while (!phase.done || phase.statuses < kStatusPerPhase) {
    const auto event = helper.nextEvent();
    if (!event) return ::testing::AssertionFailure() << "no event in time";
    if (isStatusEvent(*event)) {
      if (!event->starts_with(statusPrefix)) return ::testing::AssertionFailure() << *event;
      ++phase.statuses;
    } else if (event->starts_with(doneEvent)) {
      phase.done = true;
    } else if (lostStart && event->starts_with(R"({"event":"error")") &&
               wineLostAProcessStart(*event)) {
      *lostStart = true;
      phase.done = true;
    } else if (!event->starts_with(R"({"event":"progress")")) {
      return ::testing::AssertionFailure() << "unexpected " << *event;
    }
  }
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult cycle(HelperProcess& helper) {
  std::string burst = frameOf(R"({"cmd":"start"})");
  for (int i = 0; i < kStatusPerPhase; ++i) burst += kStatusRequest;
  // Statuses behind a start see the launch recorded, ready or not yet.
  bool lostStart = true;
  for (int attempt = 0; attempt < 2 && lostStart; ++attempt) {
    lostStart = false;
    helper.writeRaw(burst);
    if (auto ok = readPhase(helper, R"({"event":"ready")", R"({"connected":)", &lostStart); !ok) {
      return ok;
    }
  }
  if (lostStart) return ::testing::AssertionFailure() << "Wine lost the start of Tor twice";
  burst = frameOf(R"({"cmd":"stop"})");
  for (int i = 0; i < kStatusPerPhase; ++i) burst += kStatusRequest;
  helper.writeRaw(burst);
  // Statuses behind a stop see nothing recorded.
  return readPhase(
      helper, R"({"event":"stopped"})",
      R"({"connected":false,"event":"status","percent":100,"ready":false,"running":false,)");
}

struct Footprint {
  int handles;
  int threads;
  std::int64_t resident;
};

Footprint footprint(std::int64_t pid) {
  return {openHandleCount(pid), threadCount(pid), residentBytes(pid)};
}

TEST(StartStopSoak, CyclesLeaveNothingBehind) {
  Fixture fixture("soak-cycles");
  fixture.installTor(
      lines({"out " + bootstrapLine(50, "Half way"), "out " + bootstrapLine(100, "Done"), "hang"}));
  HelperProcess helper(fixture.environment());
  const std::int64_t pid = helper.process().pid();
  helper.request(R"({"cmd":"status"})");
  ASSERT_TRUE(helper.nextEvent());
  const int threadsAtStart = threadCount(pid);

  for (int i = 0; i < kWarmUpCycles; ++i) ASSERT_TRUE(cycle(helper)) << "warm-up cycle " << i;
  ASSERT_TRUE(eventually([&] { return childProcesses(pid).empty(); }));
  // The threads of the last launch end with its Tor. A sanitizer runtime adds one of its own.
  ASSERT_TRUE(
      eventually([&] { return threadCount(pid) <= threadsAtStart + (kSanitizerRuntime ? 1 : 0); }));
  const Footprint before = footprint(pid);

  const int cycles = soakScale().startStopCycles;
  for (int i = 0; i < cycles; ++i) ASSERT_TRUE(cycle(helper)) << "cycle " << i;

  EXPECT_TRUE(eventually([&] { return childProcesses(pid).empty(); }))
      << "a Tor process or zombie is left";
  EXPECT_TRUE(eventually([&] { return threadCount(pid) <= before.threads; }))
      << threadCount(pid) << " threads, " << before.threads << " before";
  EXPECT_TRUE(eventually([&] { return openHandleCount(pid) == before.handles; }))
      << openHandleCount(pid) << " handles, " << before.handles << " before";
  const Footprint after = footprint(pid);
  std::cout << cycles << " cycles: handles " << before.handles << " -> " << after.handles
            << ", threads " << before.threads << " -> " << after.threads << ", resident "
            << before.resident / 1024 << " KiB -> " << after.resident / 1024 << " KiB\n";
  if (!kSanitizerRuntime && before.resident > 0) {
    EXPECT_LE(after.resident, before.resident + kResidentSlack);
  }
  helper.closeInput();
  EXPECT_TRUE(helper.wait());
}

}  // namespace
}  // namespace velmora::testing
