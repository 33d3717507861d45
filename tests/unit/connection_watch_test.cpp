// What the connection watch makes of Tor's OR connections: a way out lost
// when none is open and attempts keep failing, back at the next success.

#include "tor/connection_watch.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

using State = OrConnectionStatus::State;

// Plays sequences of control events to a ConnectionWatch and checks after each one what it reports
// and whether it counts as connected. Small builders make the OR connection events, and a table of
// named cases strings them into steps with their times and expected reports. Steps from before Tor
// was ready go to follow(), the others to take(). Time is handed in with each event, so a case
// that spans many seconds runs without waiting.
OrConnectionStatus opened(std::string id) { return {State::connected, std::move(id), ""}; }
// The reason decides the end of the loss text: CONNECTREFUSED gives "connection refused", TIMEOUT
// "connection timed out", and an empty one "connection failed".
OrConnectionStatus failed(std::string id, std::string reason = "CONNECTREFUSED") {
  return {State::failed, std::move(id), std::move(reason)};
}
OrConnectionStatus closed(std::string id) { return {State::closed, std::move(id), "DONE"}; }

const std::string kRefused = "Tor cannot reach the Tor network: connection refused";
// The test's own mark for a return, not a text of the watch.
const std::string kBack = "back";

struct Step {
  // The defaults let a step be written as its event alone: at second 0, expecting no report, after
  // ready.
  Step(ControlEvent taken, double at = 0, std::string expected = "", bool followed = false)
      : event(std::move(taken)), seconds(at), report(std::move(expected)), beforeReady(followed) {}
  ControlEvent event;
  double seconds;      // when, after the first step
  std::string report;  // the reason of a loss, kBack, or empty for none
  // The step goes to follow(), and its time and report are not looked at.
  bool beforeReady;
};

struct WatchCase {
  std::string name;
  std::vector<Step> steps;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of its raw
// bytes.
void PrintTo(const WatchCase& c, std::ostream* out) { *out << c.name; }

class OrConnectionSequences : public ::testing::TestWithParam<WatchCase> {};

TEST_P(OrConnectionSequences, ReportWhatTheyShould) {
  // Three failures within 30 seconds make a loss. With failures at 0, 20, 40 and 45, the one at 40
  // has only the one at 20 within reach, while at 45 those at 20, 40 and 45 count, so the loss
  // comes there.
  ConnectionWatch watch(ConnectionWatch::Bounds{.failures = 3, .window = std::chrono::seconds(30)});
  const Clock::TimePoint start;
  // The expected state, changed only by a report, so a step without one must leave connected() as
  // it was.
  bool connected = true;
  for (std::size_t i = 0; i < GetParam().steps.size(); ++i) {
    const Step& step = GetParam().steps[i];
    SCOPED_TRACE("step " + std::to_string(i));
    if (step.beforeReady) {
      watch.follow(step.event);
      ASSERT_TRUE(watch.connected());
      continue;
    }
    // Steps may fall on fractions such as 1.2 seconds, so they are cast from a floating duration
    // to the clock's own.
    const auto at = start + std::chrono::duration_cast<Clock::TimePoint::duration>(
                                std::chrono::duration<double>(step.seconds));
    const auto change = watch.take(step.event, at);
    std::string report;
    if (change) report = change->connected ? kBack : change->reason;
    EXPECT_EQ(report, step.report);
    if (change) connected = change->connected;
    EXPECT_EQ(watch.connected(), connected);
    // A reason is held exactly while the connection is lost.
    EXPECT_EQ(watch.reason().empty(), connected);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Tor, OrConnectionSequences,
    ::testing::Values(
        WatchCase{"proxy_dies_and_returns",
                  {{opened("1")},
                   {closed("1"), 1},
                   {failed("2"), 1.2},
                   {failed("3"), 1.4},
                   {failed("4"), 1.6, kRefused},
                   {failed("5"), 1.8},
                   {opened("6"), 9, kBack},
                   {failed("7"), 9.2}}},
        WatchCase{"failures_while_one_is_open",
                  {{opened("1")}, {failed("2")}, {failed("3")}, {failed("4")}, {failed("5")}}},
        WatchCase{"open_before_ready_counts",
                  {{opened("1"), 0, "", true},
                   {failed("2")},
                   {failed("3")},
                   {failed("4")},
                   {closed("1"), 1},
                   {failed("5", "TIMEOUT"), 2,
                    "Tor cannot reach the Tor network: connection timed out"}}},
        WatchCase{"closed_before_ready_is_not_open",
                  {{opened("1"), 0, "", true},
                   {closed("1"), 0, "", true},
                   {failed("2")},
                   {failed("3")},
                   {failed("4", ""), 0, "Tor cannot reach the Tor network: connection failed"}}},
        WatchCase{
            "failures_spread_wider_than_the_window",
            {{failed("1"), 0},
             {failed("2"), 20},
             {failed("3"), 40},
             {failed("4", "NOROUTE"), 45, "Tor cannot reach the Tor network: no route to host"}}},
        WatchCase{"a_success_starts_the_count_again",
                  {{failed("1")},
                   {failed("2")},
                   {opened("3")},
                   {closed("3")},
                   {failed("4")},
                   {failed("5")},
                   {failed("6"), 0, kRefused}}},
        WatchCase{"a_built_circuit_brings_it_back",
                  {{failed("1")},
                   {failed("2")},
                   {failed("3"), 0, kRefused},
                   {CircuitEstablished{}, 5, kBack},
                   {failed("4"), 6}}},
        WatchCase{"every_signal_must_return",
                  {{NetworkLiveness{.up = false}, 0, "Tor sees no network activity"},
                   {failed("1")},
                   {failed("2")},
                   {failed("3")},
                   {NetworkLiveness{.up = true}},
                   {opened("4"), 1, kBack}}},
        WatchCase{"connected_alone_does_not_bring_back_liveness",
                  {{failed("1")},
                   {failed("2")},
                   {failed("3"), 0, kRefused},
                   {NetworkLiveness{.up = false}, 1},
                   {opened("4"), 2},
                   {NetworkLiveness{.up = true}, 3, kBack}}}),
    [](const ::testing::TestParamInfo<WatchCase>& param) { return param.param.name; });

}  // namespace
}  // namespace velmora
