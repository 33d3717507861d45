// The helper started with the webtunnel bridge's line reaches ready on the
// private network through the bridge's web server: every TCP connection that
// leaves Tor and its transport is lyrebird's to the web server's TLS port. The
// web server's certificate is signed by a CA that only this test trusts, and
// lyrebird (Go) trusts it through SSL_CERT_FILE, which the helper passes to
// Tor and Tor to lyrebird; without it lyrebird refuses the web server. A
// killed helper takes Tor and lyrebird along.

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "fixture.h"
#include "helper_process.h"
#include "real_tor.h"
#include "route.h"

namespace velmora::testing {
namespace {

// "127.0.0.1:PORT" from the line's "url=https://127.0.0.1:PORT/PATH".
std::string webServerOf(const std::string& line) {
  const std::string scheme = "url=https://";
  const auto start = line.find(scheme);
  if (start == std::string::npos) return "";
  const auto host = start + scheme.size();
  return line.substr(host, line.find('/', host) - host);
}

std::string startRequest(const std::string& line) {
  return R"({"cmd":"start","bridges":[")" + line + R"("]})";
}

TEST(RealTor, ReachesReadyOnlyThroughTheWebtunnelBridgesWebServer) {
  const auto network = privateNetwork();
  if (!network) GTEST_SKIP() << network.error().message();
  const auto line = networkFile(*network, "webtunnel-line", "webtunnel");
  if (!line) GTEST_SKIP() << line.error().message();
  const std::string testCa = (std::filesystem::path(*network) / "webtunnel" / "ca.pem").string();

  const Route route = startFetchAndWatch(*network, startRequest(*line), "webtunnel",
                                         RouteEnd::killHelper, {{"SSL_CERT_FILE", testCa}});
  ASSERT_GT(route.seconds, 0);
  reportTime("helper start to ready through the webtunnel bridge", route.seconds);
  const std::set<TcpConnection> onlyToTheWebServer = {{"lyrebird", webServerOf(*line)}};
  EXPECT_EQ(describe(route.leaving), describe(onlyToTheWebServer));
}

// The test CA is trusted only through SSL_CERT_FILE: without it, Go's own
// roots are the system's and lyrebird's TLS handshake fails (Tor logs the
// transport's reason, which the helper's log keeps).
TEST(RealTor, WebtunnelRefusesTheWebServerWithoutTheTestCa) {
  const auto network = privateNetwork();
  if (!network) GTEST_SKIP() << network.error().message();
  const auto line = networkFile(*network, "webtunnel-line", "webtunnel");
  if (!line) GTEST_SKIP() << line.error().message();
  Fixture fixture("e2e-webtunnel-untrusted");
  ASSERT_TRUE(makeBundle(*network, utf8(fixture.bundleDir())));
  HelperProcess helper(realTorEnvironment(fixture));

  helper.request(startRequest(*line));
  EXPECT_TRUE(eventually([&] {
    return fixture.log().find("x509: certificate signed by unknown authority") != std::string::npos;
  })) << fixture.log();
  helper.request(R"({"cmd":"stop"})");
  EXPECT_TRUE(helper.nextEventStartingWith(R"({"event":"stopped")")) << fixture.log();
  helper.closeInput();
  EXPECT_TRUE(helper.wait());
}

}  // namespace
}  // namespace velmora::testing
