// How the helper ends Tor: asked on its control port to shut down, so that
// it saves its state, and terminated only when it does not; and how the
// helper itself ends when the browser stops reading its output, or when its
// input ends while a command still waits.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include "fixture.h"
#include "log_lines.h"
#include "os_probe.h"
#include "script_lines.h"
#include "stand_in_record.h"

namespace velmora::testing {
namespace {

const std::string kCookie = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
const std::string kAuthenticate = "AUTHENTICATE " + kCookie + "\\r\\n";
const std::string kShutdown = "SIGNAL SHUTDOWN\\r\\n";
const std::string kNewnym = "SIGNAL NEWNYM\\r\\n";

struct Ending {
  std::string name;
  std::vector<std::string> setup;     // the stand-in's control port
  std::vector<std::string> received;  // what it must have been sent
  bool byRequest;                     // `stop`, else the end of the input
  // How the log explains a Tor that had to be terminated (a `stop` only:
  // at the end of the input the helper may be gone before it can say so).
  std::string terminatedBecause = "";
  // A shorter stop bound (VELMORA_TOR_STOP_BOUND_MS) where Tor must be
  // terminated after it; a Tor that obeys gets the whole bound.
  std::string stopBoundMs = "";
};

class TorShutdown : public ::testing::TestWithParam<Ending> {};

// A Tor that obeys leaves by itself; one that ignores the request is
// terminated after the bound. Either way it is gone and the log is as before.
TEST_P(TorShutdown, TorIsAskedBeforeItIsTerminated) {
  const Ending& e = GetParam();
  Fixture fixture("shutdown-" + e.name);
  std::vector<std::string> setup = {"record " + fixture.path("record"), "cookie " + kCookie};
  setup.insert(setup.end(), e.setup.begin(), e.setup.end());
  fixture.installTor(controlPortTor(fixture.path("control.log"), setup));
  Environment environment = fixture.environment();
  if (!e.stopBoundMs.empty()) environment.emplace_back("VELMORA_TOR_STOP_BOUND_MS", e.stopBoundMs);
  HelperProcess helper(environment);
  helper.request(R"({"cmd":"start"})");
  ASSERT_TRUE(helper.nextEventStartingWith(R"({"event":"ready")"));
  const std::int64_t torPid = waitForRecord(fixture).pid;
  ASSERT_NE(torPid, 0) << "no whole record";
  if (e.byRequest) {
    helper.request(R"({"cmd":"stop"})");
    EXPECT_EQ(helper.nextEvent(), R"({"event":"stopped"})");
    EXPECT_TRUE(eventually([&] { return processGone(torPid); }));
    helper.closeInput();
  } else {
    helper.closeInput();
  }
  EXPECT_TRUE(helper.outputEnded());
  EXPECT_TRUE(helper.wait());
  EXPECT_TRUE(eventually([&] { return processGone(torPid); }));
  EXPECT_EQ(logMessages(fixture.readFile("control.log")), e.received);
  const auto all = allLogMessages(fixture.log());
  if (e.byRequest) {
    const auto explained = std::find_if(all.begin(), all.end(), explainsATermination);
    EXPECT_EQ(explained == all.end() ? "" : explained->substr(0, e.terminatedBecause.size()),
              e.terminatedBecause);
  }
  const auto log = logMessages(fixture.log());
  EXPECT_EQ(std::count(log.begin(), log.end(), "tor stopped"), 1);
  EXPECT_EQ(log.back(), e.byRequest ? "extension disconnected; stopping tor" : "tor stopped");
}

INSTANTIATE_TEST_SUITE_P(
    ControlPort, TorShutdown,
    ::testing::Values(
        Ending{"obeys_stop", {"reply 250 OK\\r\\n", "replyexit 250 OK\\r\\n"},
               {kAuthenticate, kShutdown}, true},
        Ending{"obeys_end_of_input", {"reply 250 OK\\r\\n", "replyexit 250 OK\\r\\n"},
               {kAuthenticate, kShutdown}, false},
        Ending{"ignores_stop",
               {"reply 250 OK\\r\\n", "reply 250 OK\\r\\n"},
               {kAuthenticate, kShutdown},
               true,
               "tor still running 200 milliseconds after the shutdown request; terminating tor",
               "200"},
        Ending{"refuses_stop",
               {"reply 515 Authentication failed\\r\\n"},
               {kAuthenticate},
               true,
               "tor shutdown request failed: tor control: 515 Authentication failed"},
        Ending{"silent_at_end_of_input", {"replysilent"}, {kAuthenticate}, false, "", "200"}),
    [](const ::testing::TestParamInfo<Ending>& param) { return param.param.name; });

// A browser that has gone no longer reads: the first frame that cannot be
// written ends the helper as the end of its input does, whichever thread
// was sending it.
TEST(BrowserGone, AFailedWriteStopsTorAndEndsTheHelper) {
  for (const bool replyFails : {true, false}) {
    SCOPED_TRACE(replyFails ? "a reply of the main loop" : "a progress event of Tor");
    Fixture fixture("gone");
    fixture.installTor(lines({"record " + fixture.path("record"),
                              "waitfile " + fixture.path("release"),
                              "out " + bootstrapLine(50, "Loading"), "hang"}));
    HelperProcess helper(fixture.environment(), "", {}, HelperProcess::Reading::onRequest);
    helper.request(R"({"cmd":"start"})");
    EXPECT_EQ(helper.readEventHere(),
              R"({"event":"progress","percent":0,"summary":"Starting Tor"})");
    const std::int64_t torPid = waitForRecord(fixture).pid;
    ASSERT_NE(torPid, 0) << "no whole record";
    helper.closeOutput();
    if (replyFails) {
      helper.request(R"({"cmd":"status"})");
    } else {
      std::ofstream(fixture.root() / "release").close();
    }
    // The input stays open: only the failed write can end the helper.
    EXPECT_TRUE(helper.wait());
    EXPECT_TRUE(eventually([&] { return processGone(torPid); }));
    const auto log = logMessages(fixture.log());
    ASSERT_GE(log.size(), 3u);
    EXPECT_TRUE(log[log.size() - 3].starts_with("send: write ")) << log[log.size() - 3];
    EXPECT_EQ(log[log.size() - 2], "extension disconnected; stopping tor");
    EXPECT_EQ(log[log.size() - 1], "tor stopped");
  }
}

// The browser kills a host 2 s after it closed the pipes: the helper ends
// its Tor and itself at once, whatever command still waits, and the command
// never answers.
struct Waiting {
  std::string name;
  std::function<std::string(Fixture&)> tor;
  // Sends the request that keeps waiting; returns once it waits.
  std::function<void(Fixture&, HelperProcess&)> begin;
  std::string unanswered;  // the start of the reply that must not come, if any
  int launches;            // Tor processes the helper started in all
};

std::string readyTor(Fixture& fixture, const std::vector<std::string>& replies) {
  std::vector<std::string> setup = {"record " + fixture.path("record"), "cookie " + kCookie};
  setup.insert(setup.end(), replies.begin(), replies.end());
  return controlPortTor(fixture.path("control.log"), setup);
}

void startUntilReady(HelperProcess& helper) {
  helper.request(R"({"cmd":"start"})");
  ASSERT_TRUE(helper.nextEventStartingWith(R"({"event":"ready")"));
}

class InputEndsWhileWaiting : public ::testing::TestWithParam<Waiting> {};

TEST_P(InputEndsWhileWaiting, TheHelperEndsWithoutTheReply) {
  const Waiting& w = GetParam();
  Fixture fixture("waiting-" + w.name);
  fixture.installTor(w.tor(fixture));
  HelperProcess helper(fixture.environment());
  w.begin(fixture, helper);
  helper.closeInput();
  EXPECT_TRUE(helper.outputEnded());
  EXPECT_TRUE(helper.wait());
  for (const std::string& event : helper.events()) {
    EXPECT_FALSE(!w.unanswered.empty() && event.starts_with(w.unanswered)) << event;
  }
  const auto log = logMessages(fixture.log());
  EXPECT_TRUE(contains(log, "extension disconnected; stopping tor")) << fixture.log();
  EXPECT_EQ(std::count_if(log.begin(), log.end(),
                          [](const std::string& line) { return line.starts_with("tor pid "); }),
            w.launches)
      << fixture.log();
  if (w.launches > 0) {
    const std::int64_t torPid = waitForRecord(fixture).pid;
    EXPECT_TRUE(eventually([&] { return processGone(torPid); }));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Commands, InputEndsWhileWaiting,
    ::testing::Values(
        // `tor --version` that never answers: the probe's limit is 10 s.
        Waiting{"version_probe",
                [](Fixture& f) { return lines({"[version]", "touch " + f.path("probing"), "hang"}); },
                [](Fixture& f, HelperProcess& helper) {
                  helper.request(R"({"cmd":"version"})");
                  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(f.path("probing")); }));
                },
                R"({"event":"version")", 0},
        // A control port that takes the new identity request and never answers.
        Waiting{"identity_exchange",
                [](Fixture& f) { return readyTor(f, {"reply 250 OK\\r\\n", "replysilent"}); },
                [](Fixture& f, HelperProcess& helper) {
                  startUntilReady(helper);
                  helper.request(R"({"cmd":"newIdentity"})");
                  ASSERT_TRUE(eventually([&] {
                    return contains(logMessages(f.readFile("control.log")), kNewnym);
                  }));
                },
                R"({"event":"identity)", 1},
        // A start that waits for the Tor stopped before it, which ignores the
        // request to shut down, to be terminated.
        Waiting{"start_after_a_stop",
                [](Fixture& f) {
                  return readyTor(f, {"reply 250 OK\\r\\n", "reply 250 OK\\r\\n"});
                },
                [](Fixture&, HelperProcess& helper) {
                  startUntilReady(helper);
                  helper.request(R"({"cmd":"stop"})");
                  EXPECT_EQ(helper.nextEvent(), R"({"event":"stopped"})");
                  helper.request(R"({"cmd":"start"})");
                },
                "", 1}),
    [](const ::testing::TestParamInfo<Waiting>& param) { return param.param.name; });

}  // namespace
}  // namespace velmora::testing
