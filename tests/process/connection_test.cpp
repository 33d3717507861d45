// A ready Tor that loses its way out and gets it back: the stand-in's control
// port emits Tor's liveness events on the connection the helper holds.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "fixture.h"
#include "log_lines.h"
#include "script_lines.h"

namespace velmora::testing {
namespace {

const std::string kCookie = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

std::string statusOf(bool connected, const std::string& socksPort) {
  return std::string(R"({"connected":)") + (connected ? "true" : "false") +
         R"(,"event":"status","percent":100,"ready":true,"running":true,"socksPort":)" + socksPort +
         "}";
}

TEST(TorConnection, ALostWayOutIsReportedUntilItComesBack) {
  Fixture fixture("connection");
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
  const std::string socksPort =
      ready->substr(readyStart.size(), ready->size() - readyStart.size() - 1);

  std::ofstream(fromUtf8(fixture.path("down"))).close();
  EXPECT_EQ(helper.nextEvent(),
            R"({"connected":false,"event":"connection","reason":"Tor sees no network activity"})");
  expectReply(helper, R"({"cmd":"status"})", statusOf(false, socksPort));
  expectReply(
      helper, R"({"cmd":"newIdentity"})",
      R"({"event":"identity","message":"Tor has lost its connection: Tor sees no network activity","ok":false})");

  std::ofstream(fromUtf8(fixture.path("up"))).close();
  EXPECT_EQ(helper.nextEvent(), R"({"connected":true,"event":"connection"})");
  expectReply(helper, R"({"cmd":"status"})", statusOf(true, socksPort));
  expectReply(helper, R"({"cmd":"stop"})", R"({"event":"stopped"})");
  helper.closeInput();
  EXPECT_TRUE(helper.wait());

  EXPECT_EQ(logMessages(fixture.readFile("events.log")),
            (std::vector<std::string>{"PROTOCOLINFO 1\\r\\n", "AUTHENTICATE " + kCookie + "\\r\\n",
                                      "SETEVENTS NETWORK_LIVENESS STATUS_CLIENT\\r\\n"}));
  const auto log = logMessages(fixture.log());
  for (const char* line :
       {"tor events: subscribed", "tor connection lost: Tor sees no network activity",
        "tor connection back"}) {
    EXPECT_EQ(std::count(log.begin(), log.end(), line), 1) << line;
  }
  EXPECT_EQ(fixture.log().find(kCookie.substr(0, 16)), std::string::npos)
      << "the cookie was logged";
}

}  // namespace
}  // namespace velmora::testing
