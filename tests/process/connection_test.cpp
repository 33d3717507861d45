// A ready Tor that loses its way out and gets it back: the stand-in's control
// port emits Tor's liveness and OR connection events on the connection the
// helper holds.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "fixture.h"
#include "log_lines.h"
#include "script_lines.h"

namespace velmora::testing {
namespace {

const std::string kCookie = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

// A lost connection changes only "connected": ready, running, percent and the port stay as they
// were, because the Tor process itself still runs.
std::string statusOf(bool connected, const std::string& socksPort) {
  return std::string(R"({"connected":)") + (connected ? "true" : "false") +
         R"(,"event":"status","percent":100,"ready":true,"running":true,"socksPort":)" + socksPort +
         "}";
}

TEST(TorConnection, ALostWayOutIsReportedUntilItComesBack) {
  Fixture fixture("connection");
  // The two waitfile lines split the run into bootstrapped, down and up. They keep the emitted
  // events from overtaking the requests the test makes in between.
  fixture.installTor(
      lines({"cookie " + kCookie, "eventlog " + fixture.path("events.log"), "control",
             "out " + bootstrapLine(100, "Done"), "waitfile " + fixture.path("down"),
             "emit 650 NETWORK_LIVENESS DOWN\\r\\n", "waitfile " + fixture.path("up"),
             "emit 650 NETWORK_LIVENESS UP\\r\\n", "hang"}));
  HelperProcess helper(fixture.environment());
  helper.request(R"({"cmd":"start"})");
  const std::string readyStart = R"({"event":"ready","socksPort":)";
  const auto ready = helper.nextEventStartingWith(readyStart);
  ASSERT_TRUE(ready);
  // Cuts off the known start and the closing brace. With a port of 9050 the event has 34
  // characters and the start 29, so 34 - 29 - 1 = 4 digits remain.
  const std::string socksPort =
      ready->substr(readyStart.size(), ready->size() - readyStart.size() - 1);

  std::ofstream(fromUtf8(fixture.path("down"))).close();
  EXPECT_EQ(helper.nextEvent(),
            R"({"connected":false,"event":"connection","reason":"Tor sees no network activity"})");
  expectReply(helper, R"({"cmd":"status"})", statusOf(false, socksPort));
  // The refusal repeats the reason from the connection event, so the helper must keep that reason
  // for as long as the loss lasts.
  expectReply(
      helper, R"({"cmd":"newIdentity"})",
      R"({"event":"identity","message":"Tor has lost its connection: Tor sees no network activity","ok":false})");

  std::ofstream(fromUtf8(fixture.path("up"))).close();
  EXPECT_EQ(helper.nextEvent(), R"({"connected":true,"event":"connection"})");
  expectReply(helper, R"({"cmd":"status"})", statusOf(true, socksPort));
  expectReply(helper, R"({"cmd":"stop"})", R"({"event":"stopped"})");
  helper.closeInput();
  EXPECT_TRUE(helper.wait());

  // The comparison is exact, so one more command on this connection would fail it. Tor accepts
  // SETEVENTS only after a successful AUTHENTICATE, hence the order.
  EXPECT_EQ(logMessages(fixture.readFile("events.log")),
            (std::vector<std::string>{"PROTOCOLINFO 1\\r\\n", "AUTHENTICATE " + kCookie + "\\r\\n",
                                      "SETEVENTS NETWORK_LIVENESS STATUS_CLIENT ORCONN\\r\\n"}));
  const auto log = logMessages(fixture.log());
  for (const char* line :
       {"tor events: subscribed", "tor connection lost: Tor sees no network activity",
        "tor connection back"}) {
    // Counts instead of searching, so that a message logged twice fails as well.
    EXPECT_EQ(std::count(log.begin(), log.end(), line), 1) << line;
  }
  // Looks for the first 16 digits only, which also finds a shortened cookie.
  EXPECT_EQ(fixture.log().find(kCookie.substr(0, 16)), std::string::npos)
      << "the cookie was logged";
}

// As Tor behind a proxy that died: its open connection closes and every new
// attempt is refused at once; one attempt succeeds when the proxy is back.
TEST(TorConnection, FailingRelayConnectionsAreALostWayOut) {
  Fixture fixture("connection-orconn");
  const std::string guard = "$0123456789ABCDEF0123456789ABCDEF01234567~guard";
  const std::string bridge = "192.0.2.7:443";
  // Both lines carry the same ID, which marks them as one connection; a new ID for each call makes
  // every attempt a separate one.
  const auto refusedAttempt = [&](const std::string& id) {
    return lines({"emit 650 ORCONN " + bridge + " LAUNCHED ID=" + id + "\\r\\n",
                  "emit 650 ORCONN " + bridge + " FAILED REASON=CONNECTREFUSED NCIRCS=0 ID=" + id +
                      "\\r\\n"});
  };
  // The guard's connection closes with IOERROR, then attempts 2, 3 and 4 are refused. One loss
  // must come of it, and its reason must be the refusal, not the IOERROR. The success of
  // connection 5 alone must bring the connection back.
  fixture.installTor(
      lines({"cookie " + kCookie, "control",
             "emit 650 ORCONN " + guard + " CONNECTED NCIRCS=0 ID=1\\r\\n",
             "out " + bootstrapLine(100, "Done"), "waitfile " + fixture.path("down"),
             "emit 650 ORCONN " + guard + " CLOSED REASON=IOERROR NCIRCS=1 ID=1\\r\\n"}) +
      refusedAttempt("2") + refusedAttempt("3") + refusedAttempt("4") +
      lines({"waitfile " + fixture.path("up"),
             "emit 650 ORCONN " + bridge + " CONNECTED NCIRCS=0 ID=5\\r\\n", "hang"}));
  HelperProcess helper(fixture.environment());
  helper.request(R"({"cmd":"start"})");
  ASSERT_TRUE(helper.nextEventStartingWith(R"({"event":"ready")"));

  std::ofstream(fromUtf8(fixture.path("down"))).close();
  const std::string refused = "Tor cannot reach the Tor network: connection refused";
  EXPECT_EQ(helper.nextEvent(),
            R"({"connected":false,"event":"connection","reason":")" + refused + R"("})");
  expectReply(helper, R"({"cmd":"newIdentity"})",
              R"({"event":"identity","message":"Tor has lost its connection: )" + refused +
                  R"(","ok":false})");

  std::ofstream(fromUtf8(fixture.path("up"))).close();
  EXPECT_EQ(helper.nextEvent(), R"({"connected":true,"event":"connection"})");
  expectReply(helper, R"({"cmd":"stop"})", R"({"event":"stopped"})");
  helper.closeInput();
  EXPECT_TRUE(helper.wait());

  const auto log = logMessages(fixture.log());
  EXPECT_EQ(std::count(log.begin(), log.end(), "tor connection lost: " + refused), 1);
  EXPECT_EQ(std::count(log.begin(), log.end(), "tor connection back"), 1);
  // substr(1, 16) skips the "$" and takes the start of the fingerprint, so it is found in the log
  // even without the sign or the nickname.
  for (const std::string& target : {guard.substr(1, 16), bridge}) {
    EXPECT_EQ(fixture.log().find(target), std::string::npos) << target << " was logged";
  }
}

}  // namespace
}  // namespace velmora::testing
