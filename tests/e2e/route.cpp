#include "route.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "http_server.h"
#include "log_lines.h"
#include "os_probe.h"
#include "real_tor.h"
#include "socks_fetch.h"

namespace velmora::testing {
namespace {

void stopHelper(HelperProcess& helper) {
  helper.request(R"({"cmd":"stop"})");
  EXPECT_EQ(helper.nextEvent(), R"({"event":"stopped"})");
  helper.closeInput();
  EXPECT_TRUE(helper.wait());
}

// Kills the helper outright and expects Tor and every program Tor started
// (the transport) to end too, with nobody left to stop them cleanly.
void killHelper(HelperProcess& helper, const Fixture& fixture) {
  const std::int64_t torPid = lastTorPid(logMessages(fixture.log()));
  ASSERT_GT(torPid, 0) << fixture.log();
  const std::vector<std::int64_t> transports = childProcesses(torPid);
  EXPECT_FALSE(transports.empty()) << "tor runs no transport program";
  killOutright(helper.process().pid());
  EXPECT_FALSE(helper.wait()) << "the helper was not killed";
  EXPECT_TRUE(eventually([&] { return processGone(torPid); })) << "tor outlived the killed helper";
  for (std::int64_t transport : transports) {
    EXPECT_TRUE(eventually([&] { return processGone(transport); }))
        << "the transport (pid " << transport << ") outlived the killed helper";
  }
}

}  // namespace

std::string endpointOf(const std::string& setting) {
  const auto at = setting.rfind('@');
  if (at != std::string::npos) return setting.substr(at + 1);
  const auto start = setting.find(' ') + 1;
  return setting.substr(start, setting.find(' ', start) - start);
}

Route startFetchAndWatch(const std::string& network, const std::string& request,
                         const std::string& name, RouteEnd end, const Environment& environment,
                         const WhileRunning& whileRunning) {
  Fixture fixture("e2e-" + name);
  Route route;
  EXPECT_TRUE(makeBundle(network, utf8(fixture.bundleDir())));
  const std::string page = "velmora through " + name + " " + std::to_string(std::random_device()());
  HttpServer server(page);
  Environment helperEnvironment = realTorEnvironment(fixture);
  helperEnvironment.insert(helperEnvironment.end(), environment.begin(), environment.end());
  HelperProcess helper(helperEnvironment);
  ConnectionWatch watch(helper.process().pid());

  helper.request(request);
  const Bootstrap boot = awaitReady(helper);
  EXPECT_EQ(boot.failure, "") << fixture.log();
  if (!boot.failure.empty()) return route;
  route.seconds = boot.seconds;
  const auto fetched = fetchThroughSocks(boot.socksPort, "127.0.0.1", server.port(), "/probe.txt");
  EXPECT_TRUE(fetched) << fetched.error().message();
  if (fetched) {
    EXPECT_EQ(*fetched, page);
  }
  route.leaving = watch.seen();
  if (whileRunning) whileRunning(lastTorPid(logMessages(fixture.log())));

  if (end == RouteEnd::stop) {
    stopHelper(helper);
  } else {
    killHelper(helper, fixture);
  }
  return route;
}

}  // namespace velmora::testing
