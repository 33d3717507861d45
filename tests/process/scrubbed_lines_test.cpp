// With bridges, Tor's lines reach helper.log and the error event with the
// bridges' addresses and identities scrubbed; without bridges, as Tor wrote them.

#include <gtest/gtest.h>

#include "fixture.h"
#include "log_lines.h"
#include "script_lines.h"

namespace velmora::testing {
namespace {

const std::string kStarting = R"({"event":"progress","percent":0,"summary":"Starting Tor"})";
const std::string kFingerprint = "0123456789ABCDEF0123456789ABCDEF01234567";
const std::string kLowerFingerprint = "0123456789abcdef0123456789abcdef01234567";
const std::string kEd25519 = "AAAAC3NzaC1lZDI1NTE5AAAAIGrUlR+/aBcD1x4k9Ww";
const std::string kStamp = "Jan 02 23:08:21.000 ";

const std::string kDescriptorLine = kStamp + "[notice] new bridge descriptor 'bridge1' (fresh): $" +
                                    kFingerprint + "~bridge1 [" + kEd25519 + "] at 127.0.0.1";
const std::string kFirewallLine =
    kStamp + "[warn] Bridge at '127.0.0.1:47110' isn't reachable by our firewall policy.";
const std::string kProblemLine =
    kStamp +
    "[warn] Problem bootstrapping. Stuck at 5% (conn): Connecting to a relay. (Connection "
    "refused; CONNECTREFUSED; count 1; recommendation warn; host " +
    kLowerFingerprint + " at 198.51.100.7:9001)";

struct Case {
  std::string name;
  std::string request;
  std::vector<std::string> logged;  // Tor's lines as the log shows them
  bool scrubbed;
};

TEST(ScrubbedLines, BridgesLeaveNoTraceInTheLogOrTheErrorEvent) {
  const std::vector<Case> cases = {
      {"bridge",
       R"({"cmd":"start","bridges":["127.0.0.1:47110 )" + kFingerprint + R"("]})",
       {kStamp + "[notice] new bridge descriptor '[scrubbed]' (fresh): [scrubbed] [scrubbed] at "
                 "[scrubbed]",
        kStamp + "[warn] Bridge at '[scrubbed]' isn't reachable by our firewall policy.",
        kStamp + "[warn] Problem bootstrapping. Stuck at 5% (conn): Connecting to a relay. "
                 "(Connection refused; CONNECTREFUSED; count 1; recommendation warn; host "
                 "[scrubbed] at [scrubbed])"},
       true},
      {"no bridge", R"({"cmd":"start"})", {kDescriptorLine, kFirewallLine, kProblemLine}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture fixture("scrubbed");
    fixture.installTor(lines({"out " + kDescriptorLine, "out " + kFirewallLine,
                              "out " + bootstrapLine(5, "Connecting to a relay"),
                              "out " + kProblemLine, "exit 1"}));
    HelperProcess helper(fixture.environment());
    helper.request(c.request);
    EXPECT_EQ(helper.nextEvent(), kStarting);
    EXPECT_EQ(helper.nextEvent(),
              R"({"event":"progress","percent":5,"summary":"Connecting to a relay"})");
    const std::string stopped = "Tor stopped unexpectedly: exit status 1 (" + c.logged[2] + ")";
    EXPECT_EQ(helper.nextEvent(), R"({"event":"error","message":")" + stopped + R"("})");
    // The report is logged once the event is out, so it may trail it a moment.
    EXPECT_TRUE(eventually([&] { return contains(logMessages(fixture.log()), stopped); }));
    helper.closeInput();
    EXPECT_TRUE(helper.wait());

    const auto log = logMessages(fixture.log());
    for (const std::string& line : c.logged) EXPECT_TRUE(contains(log, "tor: " + line)) << line;
    EXPECT_TRUE(contains(log, stopped));
    if (c.scrubbed) {
      for (const std::string& secret :
           {std::string("127.0.0.1"), std::string("47110"), std::string("198.51.100.7"),
            kFingerprint, kLowerFingerprint, kEd25519, std::string("bridge1")}) {
        EXPECT_EQ(fixture.log().find(secret), std::string::npos) << secret;
        EXPECT_EQ(stopped.find(secret), std::string::npos) << secret;
      }
    }
  }
}

}  // namespace
}  // namespace velmora::testing
