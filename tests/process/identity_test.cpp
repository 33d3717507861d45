// `newIdentity`: cookie authentication and the new-circuits signal on the
// stand-in's control port, and every way the exchange can fail.

#include <gtest/gtest.h>


#include "fixture.h"
#include "log_lines.h"
#include "native_path.h"
#include "script_lines.h"
#include "tor/control_port.h"

namespace velmora::testing {
namespace {

const std::string kCookie = "0123456789abcdef00ff10e0d0c0b0a09080706050403020100f1e2d3c4b5a69";

struct Exchange {
  // Becomes part of the GoogleTest name, so it must be unique and hold only letters, digits and
  // underscores.
  std::string name;
  std::vector<std::string> setup;     // stand-in commands before `control`
  bool serve = true;                  // whether the control port is served at all
  std::string reply;                  // the identity event
  std::vector<std::string> received;  // lines the control port got
};

class Identity : public ::testing::TestWithParam<Exchange> {};

TEST_P(Identity, RepliesWithTheOutcome) {
  const Exchange& e = GetParam();
  Fixture fixture("identity");
  fixture.installTor(controlPortTor(fixture.path("control.log"), e.setup, e.serve));

  HelperProcess helper(fixture.environment());
  ASSERT_TRUE(startAndAskForNewIdentity(helper));
  const auto reply = helper.nextEventStartingWith(R"({"event":"identity")");
  ASSERT_TRUE(reply);
  if (!e.reply.ends_with("}")) {
    EXPECT_TRUE(reply->starts_with(e.reply)) << *reply;  // the system's reason follows
  } else {
    EXPECT_EQ(*reply, e.reply);
  }
  // A reply can be ahead of Tor's reading: "250-more\r\n250 OK\r\n" answers both
  // commands at once. Let the stand-in log every line before it is stopped.
  EXPECT_TRUE(eventually(
      [&] { return logMessages(fixture.readFile("control.log")).size() >= e.received.size(); }));
  // Read before the shutdown, which asks Tor to shut down on the same port.
  const std::vector<std::string> received = logMessages(fixture.readFile("control.log"));
  helper.closeInput();
  EXPECT_TRUE(helper.wait());

  EXPECT_EQ(received, e.received);
  EXPECT_EQ(fixture.log().find(kCookie.substr(0, 16)), std::string::npos)
      << "the cookie was logged";
}

// The message goes into the JSON unescaped, so it must not contain quotes or backslashes.
std::string failure(const std::string& message) {
  return R"({"event":"identity","message":")" + message + R"(","ok":false})";
}

const std::string kOk = R"({"event":"identity","ok":true})";
// The port's log shows CR and LF as visible escapes, hence the doubled backslashes.
const std::string kAuthenticate = "AUTHENTICATE " + kCookie + "\\r\\n";
const std::string kNewnym = "SIGNAL NEWNYM\\r\\n";

// After a failed AUTHENTICATE the signal must not be sent, so those rows expect only
// kAuthenticate. An empty cookie file is no failure: the command goes out with nothing after its
// space. In space_before_250 the first space ends the word "reply" and the second belongs to the
// answer, which is refused for not beginning with 250, though the message shows it without the
// space. A connection closed in the middle of a line counts as EOF, just like one closed without
// an answer.
INSTANTIATE_TEST_SUITE_P(
    ControlPort, Identity,
    ::testing::Values(
        Exchange{"ok",
                 {"cookie " + kCookie, "reply 250 OK\\r\\n", "reply 250 OK\\r\\n"},
                 true,
                 kOk,
                 {kAuthenticate, kNewnym}},
        Exchange{"continuation_lines_pass",
                 {"cookie " + kCookie, "reply 250-more\\r\\n250 OK\\r\\n", "reply 250 OK\\r\\n"},
                 true,
                 kOk,
                 {kAuthenticate, kNewnym}},
        Exchange{"empty_cookie",
                 {"cookie ", "reply 250 OK\\r\\n", "reply 250 OK\\r\\n"},
                 true,
                 kOk,
                 {"AUTHENTICATE \\r\\n", kNewnym}},
        Exchange{"auth_refused",
                 {"cookie " + kCookie, "reply 515 Authentication failed\\r\\n"},
                 true,
                 failure("tor control: 515 Authentication failed"),
                 {kAuthenticate}},
        Exchange{"signal_refused",
                 {"cookie " + kCookie, "reply 250 OK\\r\\n", "reply 552 Unrecognized signal\\r\\n"},
                 true,
                 failure("tor control: 552 Unrecognized signal"),
                 {kAuthenticate, kNewnym}},
        Exchange{"bare_line_feed",
                 {"cookie " + kCookie, "reply \\n"},
                 true,
                 failure("tor control: "),
                 {kAuthenticate}},
        Exchange{"space_before_250",
                 {"cookie " + kCookie, "reply  250 OK\\r\\n"},
                 true,
                 failure("tor control: 250 OK"),
                 {kAuthenticate}},
        Exchange{"closed_without_reply",
                 {"cookie " + kCookie, "replyclose"},
                 true,
                 failure("EOF"),
                 {kAuthenticate}},
        Exchange{"closed_mid_line",
                 {"cookie " + kCookie, "replypartial 250 O"},
                 true,
                 failure("EOF"),
                 {kAuthenticate}},
        // An endless reply line fails the exchange once it passes the cap.
        Exchange{"endless_reply",
                 {"cookie " + kCookie, "replyendless"},
                 true,
                 failure("tor control: reply longer than 4096 bytes"),
                 {kAuthenticate}},
        Exchange{"nothing_listens",
                 {"cookie " + kCookie},
                 false,
                 R"({"event":"identity","message":"dial tcp 127.0.0.1:)",
                 {}}),
    [](const ::testing::TestParamInfo<Exchange>& param) { return param.param.name; });

TEST(IdentityCookie, AMissingCookieIsReportedWithoutConnecting) {
  Fixture fixture("nocookie");
  // No setup is passed, so no "cookie" command runs and the file is missing when the helper needs
  // it.
  fixture.installTor(controlPortTor(fixture.path("control.log")));
  HelperProcess helper(fixture.environment());
  ASSERT_TRUE(startAndAskForNewIdentity(helper));
  const auto reply = helper.nextEventStartingWith(R"({"event":"identity")");
  const std::string cookiePath = native(fixture.stateDir() / "control_auth_cookie");
  // The path is escaped as JSON text because a Windows path contains backslashes. value_or turns a
  // missing reply into a failed check instead of a read of an empty optional.
  EXPECT_TRUE(reply.value_or("").starts_with(R"({"event":"identity","message":"open )" +
                                             jsonText(cookiePath) + ": "))
      << reply.value_or("none");
  helper.closeInput();
  EXPECT_TRUE(helper.wait());
  // An empty log shows that not even AUTHENTICATE was sent.
  EXPECT_EQ(fixture.readFile("control.log"), "");
}

}  // namespace
}  // namespace velmora::testing
