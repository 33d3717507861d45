// Tor's event lines and their keyword arguments, and what the connection
// watch makes of the events.

#include "tor/control_event.h"

#include <gtest/gtest.h>

#include "tor/connection_watch.h"

namespace velmora {
namespace {

// Checks the parsing of Tor's event lines, and then what ConnectionWatch makes of the parsed kinds
// of event. Each table entry pairs a line with one of three outcomes: an event, nullopt for a line
// that is well formed but of no interest, or an error with its exact text. A single parameterised
// test runs parseControlEvent over them all. The keyword arguments that several events carry are
// also tested on their own, and the last test feeds events straight to the watch, without going
// through text.
struct EventCase {
  std::string name;
  std::string line;
  // The event, nullopt for a line of no interest; or the error's text.
  Result<std::optional<ControlEvent>> expected;
};

// Leaves the three warning fields unset, as they must be for a line that carries none of those
// arguments.
BootstrapStatus bootstrap(std::int64_t progress, std::string tag, std::string summary) {
  return {.progress = progress,
          .tag = std::move(tag),
          .summary = std::move(summary),
          .warning = std::nullopt,
          .reason = std::nullopt,
          .recommendation = std::nullopt};
}

// Cut to 80 characters because the two length cases are lines of about 4 KB.
void PrintTo(const EventCase& c, std::ostream* out) { *out << c.line.substr(0, 80); }

// One test per entry, named after it by the lambda at the end of the table. GoogleTest wants these
// names unique and made of letters, digits and underscores.
class EventLines : public ::testing::TestWithParam<EventCase> {};

// Not every line that yields nothing is an error. Another client status, a LAUNCHED or NEW
// connection, a different event, a "650-" line and a plain reply give nullopt. An event that is of
// interest but malformed fails instead, such as CIRCUIT_NOT_ESTABLISHED without REASON.
TEST_P(EventLines, ParseToTheirEventOrFail) {
  const EventCase& c = GetParam();
  const auto parsed = parseControlEvent(c.line);
  if (!c.expected) {
    ASSERT_FALSE(parsed) << c.line;
    // The whole text is compared. Errors in the arguments begin with the event's keyword, as in
    // "BOOTSTRAP: unterminated quoted string".
    EXPECT_EQ(parsed.error().message(), c.expected.error().message());
  } else {
    ASSERT_TRUE(parsed) << parsed.error().message();
    // Both sides are optionals, so nullopt matches only nullopt and an event must match in kind
    // and in each compared field.
    EXPECT_EQ(*parsed, *c.expected);
  }
}

// What the WARN line in the table must give. Its COUNT, HOSTID and HOSTADDR arguments are accepted
// but have no place in the status.
BootstrapStatus warned() {
  BootstrapStatus status = bootstrap(10, "conn_done", "Connected to a relay");
  status.warning = "Connection refused";
  status.reason = "CONNECTREFUSED";
  status.recommendation = "ignore";
  return status;
}

// In quoted_escapes, \x41 and \101 both give "A", \7 a bell and \0 a zero byte; that last one is
// appended as a char, because a string built from a literal would end at it. Octal \777 is 511 and
// does not fit a byte. PROGRESS may be 100 but not 101. The liveness prefix with its last space is
// 24 characters, so adding the limit less 25 gives the longest line accepted, one below the limit,
// and one more character reaches the limit and fails.
INSTANTIATE_TEST_SUITE_P(
    Tor, EventLines,
    ::testing::Values(
        EventCase{"liveness_up", "650 NETWORK_LIVENESS UP", NetworkLiveness{.up = true}},
        EventCase{"liveness_down", "650 NETWORK_LIVENESS DOWN", NetworkLiveness{.up = false}},
        EventCase{"liveness_with_later_arguments", "650 NETWORK_LIVENESS DOWN SINCE=5",
                  NetworkLiveness{.up = false}},
        EventCase{"liveness_unknown", "650 NETWORK_LIVENESS SIDEWAYS",
                  fail("NETWORK_LIVENESS neither UP nor DOWN")},
        EventCase{"circuit_established", "650 STATUS_CLIENT NOTICE CIRCUIT_ESTABLISHED",
                  CircuitEstablished{}},
        EventCase{"circuit_not_established",
                  "650 STATUS_CLIENT NOTICE CIRCUIT_NOT_ESTABLISHED REASON=CLOCK_JUMPED",
                  CircuitNotEstablished{"CLOCK_JUMPED"}},
        EventCase{"circuit_not_established_without_reason",
                  "650 STATUS_CLIENT WARN CIRCUIT_NOT_ESTABLISHED",
                  fail("CIRCUIT_NOT_ESTABLISHED without REASON")},
        EventCase{"bootstrap",
                  R"(650 STATUS_CLIENT NOTICE BOOTSTRAP PROGRESS=100 TAG=done SUMMARY="Done")",
                  bootstrap(100, "done", "Done")},
        EventCase{"bootstrap_warning",
                  "650 STATUS_CLIENT WARN BOOTSTRAP PROGRESS=10 TAG=conn_done SUMMARY=\"Connected "
                  "to a relay\" WARNING=\"Connection refused\" REASON=CONNECTREFUSED COUNT=3 "
                  "RECOMMENDATION=ignore HOSTID=\"?\" HOSTADDR=\"192.0.2.1:443\"",
                  warned()},
        EventCase{
            "quoted_escapes",
            R"(650 STATUS_CLIENT NOTICE BOOTSTRAP PROGRESS=5 TAG=x SUMMARY="a\"b\\c\n\t\r\'\x41\101\7\0z")",
            bootstrap(5, "x", std::string("a\"b\\c\n\t\r'AA\a") + '\0' + "z")},
        EventCase{"quoted_space_and_equals",
                  R"(650 STATUS_CLIENT NOTICE BOOTSTRAP PROGRESS=5 TAG=x SUMMARY="a b=c")",
                  bootstrap(5, "x", "a b=c")},
        EventCase{"unknown_escape",
                  R"(650 STATUS_CLIENT NOTICE BOOTSTRAP PROGRESS=5 TAG=x SUMMARY="\q")",
                  fail("BOOTSTRAP: unknown escape \\q in a quoted string")},
        EventCase{"bad_hex_escape",
                  R"(650 STATUS_CLIENT NOTICE BOOTSTRAP PROGRESS=5 TAG=x SUMMARY="\x4")",
                  fail("BOOTSTRAP: bad \\x escape in a quoted string")},
        EventCase{"octal_above_a_byte",
                  R"(650 STATUS_CLIENT NOTICE BOOTSTRAP PROGRESS=5 TAG=x SUMMARY="\777")",
                  fail("BOOTSTRAP: octal escape above \\377 in a quoted string")},
        EventCase{"unterminated_quote",
                  R"(650 STATUS_CLIENT NOTICE BOOTSTRAP PROGRESS=5 TAG=x SUMMARY="Done)",
                  fail("BOOTSTRAP: unterminated quoted string")},
        EventCase{"escape_at_the_end",
                  R"(650 STATUS_CLIENT NOTICE BOOTSTRAP PROGRESS=5 TAG=x SUMMARY="\)",
                  fail("BOOTSTRAP: unterminated quoted string")},
        EventCase{"text_after_a_quote",
                  R"(650 STATUS_CLIENT NOTICE BOOTSTRAP PROGRESS=5 TAG=x SUMMARY="a"b)",
                  fail("BOOTSTRAP: text after a quoted string")},
        EventCase{"argument_without_key", "650 STATUS_CLIENT NOTICE BOOTSTRAP PROGRESS=5 done",
                  fail("BOOTSTRAP: argument without KEY=: done")},
        EventCase{"bootstrap_without_summary",
                  "650 STATUS_CLIENT NOTICE BOOTSTRAP PROGRESS=5 TAG=x",
                  fail("BOOTSTRAP without PROGRESS, TAG or SUMMARY")},
        EventCase{"progress_not_a_percentage",
                  R"(650 STATUS_CLIENT NOTICE BOOTSTRAP PROGRESS=101 TAG=x SUMMARY="")",
                  fail("BOOTSTRAP PROGRESS is not a percentage: 101")},
        EventCase{"unknown_severity", "650 STATUS_CLIENT LOUD CIRCUIT_ESTABLISHED",
                  fail("STATUS_CLIENT with an unknown severity")},
        EventCase{"other_client_status",
                  "650 STATUS_CLIENT NOTICE DANGEROUS_SOCKS PROTOCOL=SOCKS4 ADDRESS=x:80",
                  std::nullopt},
        EventCase{"orconn_connected", "650 ORCONN $0123ABCD~relay1 CONNECTED NCIRCS=0 ID=12",
                  OrConnectionStatus{OrConnectionStatus::State::connected, "12", ""}},
        EventCase{"orconn_failed",
                  "650 ORCONN 192.0.2.1:443 FAILED REASON=CONNECTREFUSED NCIRCS=0 ID=13",
                  OrConnectionStatus{OrConnectionStatus::State::failed, "13", "CONNECTREFUSED"}},
        EventCase{"orconn_closed", "650 ORCONN $0123ABCD~relay1 CLOSED REASON=DONE ID=12",
                  OrConnectionStatus{OrConnectionStatus::State::closed, "12", "DONE"}},
        EventCase{"orconn_without_id", "650 ORCONN $0123ABCD~relay1 CONNECTED",
                  OrConnectionStatus{OrConnectionStatus::State::connected, "", ""}},
        EventCase{"orconn_launched", "650 ORCONN 192.0.2.1:443 LAUNCHED ID=14", std::nullopt},
        EventCase{"orconn_incoming", "650 ORCONN 192.0.2.1:443 NEW ID=15", std::nullopt},
        EventCase{"orconn_bad_argument", "650 ORCONN 192.0.2.1:443 FAILED REASON",
                  fail("ORCONN: argument without KEY=: REASON")},
        EventCase{"other_event", "650 CIRC 1 BUILT", std::nullopt},
        EventCase{"event_of_several_lines", "650-NETWORK_LIVENESS DOWN", std::nullopt},
        EventCase{"reply", "250 OK", std::nullopt},
        EventCase{"longest_line",
                  "650 NETWORK_LIVENESS UP " + std::string(kMaxControlEventLine - 25, 'x'),
                  NetworkLiveness{.up = true}},
        EventCase{"over_long_line",
                  "650 NETWORK_LIVENESS UP " + std::string(kMaxControlEventLine - 24, 'x'),
                  fail("event line of 4096 bytes or more")}),
    [](const ::testing::TestParamInfo<EventCase>& param) { return param.param.name; });

// The parser under the events, tested without a line around it.
TEST(KeywordArguments, KeepOrderAndDecodeEachValue) {
  // Covers a bare value, a quoted one with a space, and the two ways of writing an empty value,
  // which come out the same.
  const auto arguments = parseKeywordArguments(R"(A=1 B="two words" C= D="")");
  ASSERT_TRUE(arguments) << arguments.error().message();
  // A vector of pairs and not a map, so the comparison checks the order as well.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"A", "1"}, {"B", "two words"}, {"C", ""}, {"D", ""}};
  EXPECT_EQ(*arguments, expected);
  // An empty key counts as no key, and the message repeats the whole argument. Called directly,
  // the parser puts no event keyword in front.
  EXPECT_EQ(parseKeywordArguments("=1").error().message(), "argument without KEY=: =1");
}

// The connection is lost when the first of liveness and circuits fails, and
// back only once both have returned; the same news twice is no news.
TEST(ConnectionWatch, ReportsEachChangeOnce) {
  // What one event must do to the watch: the change it reports, if it reports one, and the reason
  // held afterwards.
  struct Step {
    ControlEvent event;
    // Empty when take() must report nothing, even if the event differs from the one before.
    std::optional<bool> change;  // connected after it, when it changes
    // Checked after each step, not just at a change. Empty stands for connected.
    std::string reason;
  };
  const std::string noActivity = "Tor sees no network activity";
  // The code in brackets is the REASON that the circuit event carries.
  const std::string clockJumped = "Tor's circuits stopped working (CLOCK_JUMPED)";
  // Liveness goes at step 3 and is the loss. Circuits fail too at step 5, which is no new loss and
  // leaves the first reason standing. Liveness is back at step 6, but circuits are not, so the
  // return comes only at step 7. From step 8 circuits alone are lost, and liveness coming up at
  // step 9 does not end that. The bootstrap event at step 2 changes nothing.
  const std::vector<Step> steps = {
      {NetworkLiveness{.up = true}, std::nullopt, ""},
      {CircuitEstablished{}, std::nullopt, ""},
      {bootstrap(100, "done", "Done"), std::nullopt, ""},
      {NetworkLiveness{.up = false}, false, noActivity},
      {NetworkLiveness{.up = false}, std::nullopt, noActivity},
      {CircuitNotEstablished{"CLOCK_JUMPED"}, std::nullopt, noActivity},
      {NetworkLiveness{.up = true}, std::nullopt, noActivity},
      {CircuitEstablished{}, true, ""},
      {CircuitNotEstablished{"CLOCK_JUMPED"}, false, clockJumped},
      {NetworkLiveness{.up = true}, std::nullopt, clockJumped},
      {CircuitEstablished{}, true, ""},
  };
  // Built with its default bounds, which do not matter here: no step is a failed OR connection, so
  // nothing is counted.
  ConnectionWatch watch;
  EXPECT_TRUE(watch.connected());
  for (std::size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE("step " + std::to_string(i));
    // Each step gets the same moment, since liveness and circuit events take effect at once
    // whatever the time.
    const auto change = watch.take(steps[i].event, Clock::TimePoint());
    // An ASSERT, because the lines below read both optionals and may do so only when both are set.
    ASSERT_EQ(change.has_value(), steps[i].change.has_value());
    if (change) {
      EXPECT_EQ(change->connected, *steps[i].change);
      // At a return the expected reason is empty, so the reported change must not carry the old
      // one along.
      EXPECT_EQ(change->reason, steps[i].reason);
    }
    EXPECT_EQ(watch.connected(), steps[i].reason.empty());
    // Between changes the watch must go on giving the reason of the loss, as at step 6, where it
    // still names liveness although only circuits are missing by then.
    EXPECT_EQ(watch.reason(), steps[i].reason);
  }
}

}  // namespace
}  // namespace velmora
