// An automatic start where the direct way is blocked: the bundle's Tor finds
// nothing at the authorities' address, while a bridge still reaches them. The
// helper announces direct, concludes that it is blocked, moves on to the
// bundle's built-in snowflake bridges (here the network's own), reaches
// ready, and a page comes through; the next automatic start goes straight to
// the way that worked.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>

#include "http_server.h"
#include "real_tor.h"
#include "socks_fetch.h"

namespace velmora::testing {
namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

struct Tries {
  std::vector<std::string> ways;  // in the order announced
  double verdictSeconds = 0;      // start to the first verdict
  std::int64_t socksPort = 0;
  double readySeconds = 0;
  std::string failure;
};

// The events of an automatic start up to its ready or its error.
Tries followTries(HelperProcess& helper) {
  const auto started = Clock::now();
  helper.request(R"({"cmd":"start","automatic":true})");
  Tries tries;
  while (secondsSince(started) < 170) {
    const Event event = decoded(helper.nextEvent(std::chrono::seconds(60)));
    if (event.empty()) break;
    const auto name = std::get<std::string>(event.at("event"));
    if (name == "attempt") tries.ways.push_back(std::get<std::string>(event.at("way")));
    if (name == "verdict" && tries.verdictSeconds == 0) tries.verdictSeconds = secondsSince(started);
    if (name == "ready") {
      tries.socksPort = std::get<std::int64_t>(event.at("socksPort"));
      tries.readySeconds = secondsSince(started);
      return tries;
    }
    if (name == "error") {
      tries.failure = std::get<std::string>(event.at("message"));
      return tries;
    }
  }
  tries.failure = "neither ready nor an error";
  return tries;
}

TEST(RealTor, AnAutomaticStartGetsPastABlockedDirectWayAndRemembersIt) {
  const auto network = privateNetwork();
  if (!network) GTEST_SKIP() << network.error().message();
  const auto snowflake = networkFile(*network, "snowflake-line", "snowflake");
  const auto obfs4 = networkFile(*network, "bridgeline", "bridge");
  if (!snowflake || !obfs4) GTEST_SKIP() << "the network has no snowflake or no obfs4 bridge";
  Fixture fixture("e2e-automatic");
  // The authorities keep their keys, so a consensus that comes through a
  // bridge still checks, but nothing answers at their address.
  ASSERT_TRUE(makeBundle(*network, utf8(fixture.bundleDir()), {"--authorities-at", "127.0.0.66"}));
  std::ofstream(fixture.bundleDir() / "data" / "builtin-bridges.txt")
      << "# the private network's own bridges\n"
      << *obfs4 << "\n"
      << *snowflake << "\n";
  Environment environment = realTorEnvironment(fixture);
  environment.emplace_back("SSL_CERT_FILE",
                           (std::filesystem::path(*network) / "snowflake" / "ca.pem").string());
  HelperProcess helper(environment);
  const std::string page = "velmora automatic " + std::to_string(std::random_device()());
  HttpServer server(page);

  const Tries first = followTries(helper);
  ASSERT_EQ(first.failure, "") << fixture.log();
  EXPECT_EQ(first.ways, (std::vector<std::string>{"direct", "snowflake"}));
  EXPECT_GT(first.verdictSeconds, 0);
  EXPECT_LE(first.verdictSeconds, 35.0);
  reportTime("automatic start to the verdict on direct (the authorities closed)",
             first.verdictSeconds);
  reportTime("automatic start to ready through the first way that works (snowflake)",
             first.readySeconds);
  const auto fetched = fetchThroughSocks(first.socksPort, "127.0.0.1", server.port(), "/a.txt");
  ASSERT_TRUE(fetched) << fetched.error().message() << "\n" << fixture.log();
  EXPECT_EQ(*fetched, page);
  helper.request(R"({"cmd":"stop"})");
  EXPECT_EQ(helper.nextEventStartingWith(R"({"event":"stopped")"), R"({"event":"stopped"})");

  // Straight to the remembered way: no direct try first.
  const Tries second = followTries(helper);
  ASSERT_EQ(second.failure, "") << fixture.log();
  EXPECT_EQ(second.ways, (std::vector<std::string>{"snowflake"}));
  reportTime("automatic start to ready through the remembered way (snowflake)",
             second.readySeconds);
  helper.request(R"({"cmd":"stop"})");
  EXPECT_EQ(helper.nextEventStartingWith(R"({"event":"stopped")"), R"({"event":"stopped"})");
  helper.closeInput();
  EXPECT_TRUE(helper.wait());
}

}  // namespace
}  // namespace velmora::testing
