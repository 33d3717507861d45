// The helper started with a bridge or a proxy reaches ready on the private
// network, and Tor reaches the network only that way: every TCP connection
// that leaves Tor and the transport it starts goes to the bridge's obfs4 port
// (made by lyrebird) or to the proxy (made by Tor), never to a relay. A killed
// helper takes Tor and the transport along.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>

#include "real_tor.h"
#include "route.h"

namespace velmora::testing {
namespace {

TEST(RealTor, ReachesReadyOnlyThroughTheObfs4Bridge) {
  const auto network = privateNetwork();
  if (!network) GTEST_SKIP() << network.error().message();
  const auto line = networkFile(*network, "bridgeline", "bridge");
  if (!line) GTEST_SKIP() << line.error().message();

  const Route route =
      startFetchAndWatch(*network, R"({"cmd":"start","bridges":[")" + *line + R"("]})", "bridge",
                         RouteEnd::killHelper);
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
      startFetchAndWatch(*network, R"({"cmd":"start","proxy":")" + *url + R"("})", c.kind,
                         RouteEnd::stop);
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
