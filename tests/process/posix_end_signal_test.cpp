// SIGTERM, SIGINT and SIGHUP (logoff, shutdown, a closed terminal) end the
// helper as the end of its input does: Tor is asked to shut down, so that it
// keeps its state, and the helper exits with status 0. Tor itself gets these
// signals neither blocked nor ignored.

#include <signal.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "fixture.h"
#include "log_lines.h"
#include "os_probe.h"
#include "script_lines.h"
#include "stand_in_record.h"

namespace velmora::testing {
namespace {

const std::string kCookie = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

struct EndSignal {
  int number;
  std::string name;
};

// The mask on a line of /proc/<pid>/status ("SigBlk:", "SigIgn:").
std::uint64_t signalMask(std::int64_t pid, const std::string& key) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string word;
  while (status >> word) {
    if (word == key) {
      std::string hex;
      status >> hex;
      return std::stoull(hex, nullptr, 16);
    }
  }
  ADD_FAILURE() << "no " << key << " for pid " << pid;
  return 0;
}

std::uint64_t bitOf(int signal) { return std::uint64_t{1} << (signal - 1); }

class EndSignals : public ::testing::TestWithParam<EndSignal> {};

TEST_P(EndSignals, StopTorCleanlyAndExitWithZero) {
  const EndSignal& s = GetParam();
  Fixture fixture("signal-" + s.name);
  fixture.installTor(controlPortTor(
      fixture.path("control.log"),
      {"record " + fixture.path("record"), "cookie " + kCookie, "reply 250 OK\\r\\n",
       "replyexit 250 OK\\r\\n"}));
  HelperProcess helper(fixture.environment());
  helper.request(R"({"cmd":"start"})");
  ASSERT_TRUE(helper.nextEventStartingWith(R"({"event":"ready")"));
  const std::int64_t torPid = waitForRecord(fixture).pid;
  ASSERT_NE(torPid, 0) << "no whole record";
  const std::uint64_t endSignals = bitOf(SIGTERM) | bitOf(SIGINT) | bitOf(SIGHUP);
  EXPECT_EQ(signalMask(torPid, "SigBlk:") & endSignals, 0u);
  EXPECT_EQ(signalMask(torPid, "SigIgn:") & endSignals, 0u);

  ASSERT_EQ(::kill(static_cast<pid_t>(helper.process().pid()), s.number), 0);
  EXPECT_TRUE(helper.outputEnded());
  EXPECT_TRUE(helper.wait());  // exit status 0, not the signal
  EXPECT_TRUE(processGone(torPid));
  EXPECT_EQ(logMessages(fixture.readFile("control.log")),
            (std::vector<std::string>{"AUTHENTICATE " + kCookie + "\\r\\n",
                                      "SIGNAL SHUTDOWN\\r\\n"}));
  const auto log = logMessages(fixture.log());
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[log.size() - 2], "terminated by " + s.name + "; stopping tor");
  EXPECT_EQ(log.back(), "tor stopped");
}

INSTANTIATE_TEST_SUITE_P(Posix, EndSignals,
                         ::testing::Values(EndSignal{SIGTERM, "SIGTERM"},
                                           EndSignal{SIGINT, "SIGINT"},
                                           EndSignal{SIGHUP, "SIGHUP"}),
                         [](const ::testing::TestParamInfo<EndSignal>& param) {
                           return param.param.name;
                         });

// A signal while a command still waits (a probe that never answers) ends the
// helper as well.
TEST(EndSignal, EndsTheHelperWhileAProbeWaits) {
  Fixture fixture("signal-probe");
  fixture.installTor(lines({"[version]", "touch " + fixture.path("probing"), "hang"}));
  HelperProcess helper(fixture.environment());
  helper.request(R"({"cmd":"version"})");
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(fixture.path("probing")); }));
  ASSERT_EQ(::kill(static_cast<pid_t>(helper.process().pid()), SIGTERM), 0);
  EXPECT_TRUE(helper.outputEnded());
  EXPECT_TRUE(helper.wait());
  EXPECT_TRUE(helper.events().empty());
  EXPECT_EQ(logMessages(fixture.log()).back(), "terminated by SIGTERM; stopping tor");
}

}  // namespace
}  // namespace velmora::testing
