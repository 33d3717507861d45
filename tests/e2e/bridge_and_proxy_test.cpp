// The helper started with a bridge or a proxy reaches ready on the private
// network, and Tor reaches the network only that way: every TCP connection
// that leaves Tor and the transport it starts goes to the bridge's obfs4 port
// (made by lyrebird) or to the proxy (made by Tor), never to a relay.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <set>

#include "http_server.h"
#include "real_tor.h"
#include "socks_fetch.h"
#include "tcp_connections.h"

namespace velmora::testing {
namespace {

// "127.0.0.1:PORT" from "obfs4 127.0.0.1:PORT FINGERPRINT ..." or "scheme://user:password@127.0.0.1:PORT".
std::string endpointOf(const std::string& setting) {
  const auto at = setting.rfind('@');
  if (at != std::string::npos) return setting.substr(at + 1);
  const auto start = setting.find(' ') + 1;
  return setting.substr(start, setting.find(' ', start) - start);
}

struct Route {
  std::string startRequest;
  std::set<TcpConnection> leaving;  // every connection that may leave Tor's processes
  double seconds = 0;
};

// Starts the helper with the request, waits for ready, fetches a page through
// Tor's SOCKS port, and returns the connections that left the helper's
// processes meanwhile.
Route startFetchAndWatch(const std::string& network, const std::string& request,
                         const std::string& name) {
  Fixture fixture("e2e-" + name);
  Route route{request, {}, 0};
  EXPECT_TRUE(makeBundle(network, utf8(fixture.bundleDir())));
  const std::string page = "velmora through " + name + " " + std::to_string(std::random_device()());
  HttpServer server(page);
  HelperProcess helper(realTorEnvironment(fixture));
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

  helper.request(R"({"cmd":"stop"})");
  EXPECT_EQ(helper.nextEvent(), R"({"event":"stopped"})");
  helper.closeInput();
  EXPECT_TRUE(helper.wait());
  return route;
}

TEST(RealTor, ReachesReadyOnlyThroughTheObfs4Bridge) {
  const auto network = privateNetwork();
  if (!network) GTEST_SKIP() << network.error().message();
  const auto line = networkFile(*network, "bridgeline", "bridge");
  if (!line) GTEST_SKIP() << line.error().message();

  const Route route =
      startFetchAndWatch(*network, R"({"cmd":"start","bridges":[")" + *line + R"("]})", "bridge");
  ASSERT_GT(route.seconds, 0);
  reportTime("helper start to ready through the obfs4 bridge", route.seconds);
  const std::set<TcpConnection> onlyToTheBridge = {{"lyrebird", endpointOf(*line)}};
  EXPECT_EQ(describe(route.leaving), describe(onlyToTheBridge));
}

struct ProxyCase {
  std::string kind;     // the file proxies/<kind>.url and its log proxies/<kind>.log
  std::string title;    // for the figure
  std::regex relayed;   // a connection the proxy made, as its log writes it; group 1 the port
};

std::ostream& operator<<(std::ostream& out, const ProxyCase& c) { return out << c.kind; }

class RealTorProxy : public ::testing::TestWithParam<ProxyCase> {};

std::string readFrom(const std::filesystem::path& path, std::uintmax_t offset) {
  std::ifstream file(path);
  file.seekg(static_cast<std::streamoff>(offset));
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

TEST_P(RealTorProxy, ReachesReadyOnlyThroughTheProxy) {
  const ProxyCase& c = GetParam();
  const auto network = privateNetwork();
  if (!network) GTEST_SKIP() << network.error().message();
  const auto url = networkFile(*network, "proxies/" + c.kind + ".url", "proxies");
  if (!url) GTEST_SKIP() << url.error().message();
  const auto log = std::filesystem::path(*network) / "proxies" / (c.kind + ".log");
  std::error_code noLogYet;
  std::uintmax_t logBefore = std::filesystem::file_size(log, noLogYet);
  if (noLogYet) logBefore = 0;

  const Route route =
      startFetchAndWatch(*network, R"({"cmd":"start","proxy":")" + *url + R"("})", c.kind);
  ASSERT_GT(route.seconds, 0);
  reportTime("helper start to ready through the " + c.title, route.seconds);
  const std::set<TcpConnection> onlyToTheProxy = {{"tor", endpointOf(*url)}};
  EXPECT_EQ(describe(route.leaving), describe(onlyToTheProxy));

  // The proxy's own log: it connected for Tor, and only to the network's relays.
  const std::string logged = readFrom(log, logBefore);
  const auto relays = relayPorts(*network);
  int relayed = 0;
  for (std::sregex_iterator it(logged.begin(), logged.end(), c.relayed), end; it != end; ++it) {
    const std::int64_t port = std::stoll((*it)[1]);
    EXPECT_NE(std::find(relays.begin(), relays.end(), port), relays.end())
        << "the proxy connected to port " << port << ", which is no relay's";
    ++relayed;
  }
  EXPECT_GT(relayed, 0) << "the proxy's log shows no connection made for Tor:\n" << logged;
}

INSTANTIATE_TEST_SUITE_P(
    Proxies, RealTorProxy,
    ::testing::Values(ProxyCase{"socks5", "SOCKS5 proxy", std::regex(R"(connected to 127\.0\.0\.1:(\d+))")},
                      ProxyCase{"https", "HTTPS proxy", std::regex(R"(CONNECT 127\.0\.0\.1:(\d+) HTTP)")}),
    [](const auto& test) { return test.param.kind; });

}  // namespace
}  // namespace velmora::testing
