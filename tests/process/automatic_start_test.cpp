// An automatic start through the built helper: every way is tried in turn
// with the bundle's built-in bridges, the one that worked is kept in the
// state folder, and a stop ends the tries.

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "channel/event.h"
#include "fixture.h"
#include "log_lines.h"
#include "script_lines.h"

namespace velmora::testing {
namespace {

const std::string kAutomatic = R"({"cmd":"start","automatic":true})";
const std::string kStarting = R"({"event":"progress","percent":0,"summary":"Starting Tor"})";

std::string attempt(const std::string& way, int number) {
  return R"({"event":"attempt","number":)" + std::to_string(number) + R"(,"way":")" + way + R"("})";
}

// The bundle's transport program and its built-in bridges, one per transport.
void installBuiltinBridges(const Fixture& fixture) {
  const auto bundle = fixture.bundleDir();
  std::filesystem::create_directories(bundle / "pluggable_transports");
  std::filesystem::create_directories(bundle / "data");
  std::ofstream(bundle / "pluggable_transports" / ("lyrebird" + fixture.torPath().extension().string()))
      << "a transport\n";
  std::ofstream(bundle / "data" / "builtin-bridges.txt")
      << "# for the test\n"
         "obfs4 192.0.2.1:443 0123456789ABCDEF0123456789ABCDEF01234567 cert=AAAA iat-mode=0\n"
         "snowflake 192.0.2.3:80 2B280B23E1107BB62ABFC40DDCC8824814F80A72 url=https://b.example/\n"
         "meek_lite 192.0.2.20:80 url=https://m.example front=f.example\n";
}

std::string rememberedWay(const Fixture& fixture) {
  std::ifstream in(fixture.stateDir() / "connection-way");
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Each Tor's transport dies at once: each try is blocked, and the tries end
// with one error naming them all.
// Text as it stands inside a JSON string (a Windows path's backslashes doubled).
std::string inJson(const std::string& text) {
  const std::string literal = encodeJsonString(text);
  return literal.substr(1, literal.size() - 2);
}

TEST(AutomaticStart, TriesEveryWayAndNamesThemAllInItsError) {
  Fixture fixture("automatic-all-blocked");
  installBuiltinBridges(fixture);
  fixture.installTor(lines({"out Dec 15 18:00:01.000 [warn] Managed proxy \"lyrebird\" having PID 7 "
                            "terminated with status code 1",
                            "hang"}));
  HelperProcess helper(fixture.environment());
  helper.request(kAutomatic);
  const std::vector<std::string> ways = {"direct", "snowflake", "obfs4", "meek_lite"};
  for (std::size_t i = 0; i < ways.size(); ++i) {
    EXPECT_EQ(helper.nextEvent(), attempt(ways[i], static_cast<int>(i) + 1)) << fixture.log();
    EXPECT_EQ(helper.nextEvent(), kStarting);
    EXPECT_TRUE(helper.nextEvent().value_or("").starts_with(
        R"({"cause":"transport-ended","event":"verdict",)"));
  }
  // Direct was blocked, so the distributor is asked; this bundle has no route to it.
  EXPECT_EQ(helper.nextEvent(), attempt("distributor", 5));
  const std::string blocked = " (blocked: transport-ended)";
  const std::string noRoute = " (The bridge distributor's route is not installed for Velmora (missing " +
                              utf8(fixture.bundleDir() / "data" / "distributor.txt") + ").)";
  EXPECT_EQ(helper.nextEvent(),
            R"({"event":"error","message":"Tor could not connect to the Tor network. Tried: direct)" +
                blocked + "; snowflake" + blocked + "; obfs4" + blocked + "; meek_lite" + blocked +
                "; distributor" + inJson(noRoute) + R"(."})");
  helper.request(R"({"cmd":"status"})");
  EXPECT_TRUE(helper.nextEvent().value_or("").find(R"("running":false)") != std::string::npos);
  helper.closeInput();
  EXPECT_TRUE(helper.wait());
  const auto log = logMessages(fixture.log());
  EXPECT_EQ(missingInOrder(log, {"automatic connection: trying direct",
                                 "verdict: blocked (transport-ended)",
                                 "automatic connection: trying snowflake",
                                 "automatic connection: trying obfs4",
                                 "automatic connection: trying meek_lite",
                                 "automatic connection: Tor could not connect"}),
            "");
  EXPECT_EQ(rememberedWay(fixture), "");
}

TEST(AutomaticStart, TheWayThatWorkedIsKeptUntilItIsForgotten) {
  Fixture fixture("automatic-ready");
  installBuiltinBridges(fixture);
  fixture.installTor(lines({"out " + bootstrapLine(100, "Done"), "hang"}));
  HelperProcess helper(fixture.environment());
  helper.request(kAutomatic);
  EXPECT_EQ(helper.nextEvent(), attempt("direct", 1));
  EXPECT_EQ(helper.nextEvent(), kStarting);
  EXPECT_EQ(helper.nextEvent(), R"({"event":"progress","percent":100,"summary":"Done"})");
  EXPECT_TRUE(helper.nextEvent().value_or("").starts_with(R"({"event":"ready")"));
  // The Tor outlives the tries: on Linux a child is ended with the thread
  // that spawned it, so that thread must not end with them.
  ASSERT_TRUE(eventually([&] {
    return contains(logMessages(fixture.log()), "automatic connection: ready through direct");
  }));
  helper.request(R"({"cmd":"version"})");
  EXPECT_TRUE(helper.nextEvent().value_or("").starts_with(R"({"event":"version")"));
  helper.request(R"({"cmd":"status"})");
  EXPECT_TRUE(helper.nextEvent().value_or("").find(R"("ready":true,"running":true)") !=
              std::string::npos);
  helper.request(R"({"cmd":"stop"})");
  EXPECT_EQ(helper.nextEvent(), R"({"event":"stopped"})");
  // A start waits for the tries before it to be over, so the way is kept by now.
  helper.request(kAutomatic);
  EXPECT_EQ(helper.nextEvent(), attempt("direct", 1));
  EXPECT_EQ(rememberedWay(fixture), "direct\n");
  helper.request(R"({"cmd":"stop"})");
  EXPECT_EQ(helper.nextEventStartingWith(R"({"event":"stopped")"), R"({"event":"stopped"})");
  helper.request(R"({"cmd":"forget"})");
  EXPECT_EQ(helper.nextEvent(), R"({"event":"forgotten","remembered":true})");
  helper.request(R"({"cmd":"forget"})");
  EXPECT_EQ(helper.nextEvent(), R"({"event":"forgotten","remembered":false})");
  EXPECT_FALSE(std::filesystem::exists(fixture.stateDir() / "connection-way"));
  helper.closeInput();
  EXPECT_TRUE(helper.wait());
}

// Nothing of the tries follows the `stopped` reply: not the next try, not
// their error.
TEST(AutomaticStart, AStopIsTheTriesLastWord) {
  Fixture fixture("automatic-stopped");
  installBuiltinBridges(fixture);
  fixture.installTor(lines({"hang"}));
  HelperProcess helper(fixture.environment());
  helper.request(kAutomatic);
  EXPECT_EQ(helper.nextEvent(), attempt("direct", 1));
  EXPECT_EQ(helper.nextEvent(), kStarting);
  helper.request(R"({"cmd":"stop"})");
  EXPECT_EQ(helper.nextEvent(), R"({"event":"stopped"})");
  helper.closeInput();
  EXPECT_TRUE(helper.outputEnded());
  EXPECT_TRUE(helper.wait());
  const auto all = helper.events();
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all.back(), R"({"event":"stopped"})");
  EXPECT_EQ(missingInOrder(logMessages(fixture.log()), {"automatic connection: trying direct",
                                                        "request: stop", "tor stopped"}),
            "");
}

}  // namespace
}  // namespace velmora::testing
