// The helper started with a meek_lite bridge reaches ready on the private
// network through the stand-in meek server of tor-network.sh's `meek`: over
// plain HTTP to the url, over TLS to a front with the hidden host in the Host
// header, and through a list of targets of which only one works. The only
// connection leaving Tor and lyrebird is lyrebird's to the stand-in, and over
// TLS lyrebird trusts the stand-in only through SSL_CERT_FILE.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "real_tor.h"
#include "route.h"

namespace velmora::testing {
namespace {

// Where lyrebird dials a front: port 443, always.
const std::string kFrontEndpoint = "127.0.0.1:443";
const std::string kHiddenHost = "meek.velmora.invalid";

std::filesystem::path meekDir(const std::string& network) {
  return std::filesystem::path(network) / "meek";
}

// What the stand-in logged since `offset`.
std::string meekLogFrom(const std::string& network, std::uintmax_t offset) {
  std::ifstream file(meekDir(network) / "meek.log");
  file.seekg(static_cast<std::streamoff>(offset));
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

std::uintmax_t meekLogSize(const std::string& network) {
  std::error_code none;
  const std::uintmax_t size = std::filesystem::file_size(meekDir(network) / "meek.log", none);
  return none ? 0 : size;
}

// The line DIR/meek-line-<form>, or why the test cannot have it: the TLS forms
// need port 443, which only a root in a network of its own may bind.
Result<std::string> meekLine(const std::string& network, const std::string& form) {
  std::ifstream unavailable(meekDir(network) / "tls-unavailable");
  std::string reason;
  if (form != "url" && std::getline(unavailable, reason)) {
    return fail("the meek server serves no TLS (" + reason +
                "); scripts/suites/55-e2e.sh runs it in a network namespace of its own, as root");
  }
  return networkFile(network, "meek-line-" + form, "meek");
}

Environment trustingTheTestCa(const std::string& network) {
  return {{"SSL_CERT_FILE", (meekDir(network) / "ca.pem").string()}};
}

struct MeekCase {
  std::string form;      // the line DIR/meek-line-<form>
  std::string endpoint;  // where lyrebird connects; "" for the url's own host and port
  std::string host;      // the Host header the stand-in saw; "" for the url's
};

std::ostream& operator<<(std::ostream& out, const MeekCase& c) { return out << c.form; }

// "127.0.0.1:PORT" of "... url=http://127.0.0.1:PORT/".
std::string urlHostOf(const std::string& line) {
  const std::string scheme = "url=http://";
  const auto start = line.find(scheme) + scheme.size();
  return line.substr(start, line.find('/', start) - start);
}

class RealTorMeek : public ::testing::TestWithParam<MeekCase> {};

TEST_P(RealTorMeek, ReachesReadyOnlyThroughTheMeekServer) {
  const MeekCase& c = GetParam();
  const auto network = privateNetwork();
  if (!network) GTEST_SKIP() << network.error().message();
  const auto line = meekLine(*network, c.form);
  if (!line) GTEST_SKIP() << line.error().message();
  const std::uintmax_t logBefore = meekLogSize(*network);

  const Route route =
      startFetchAndWatch(*network, R"({"cmd":"start","bridges":[")" + *line + R"("]})",
                         "meek-" + c.form, RouteEnd::killHelper, trustingTheTestCa(*network));
  ASSERT_GT(route.seconds, 0);
  reportTime("helper start to ready through meek (" + c.form + ")", route.seconds);
  const std::string endpoint = c.endpoint.empty() ? urlHostOf(*line) : c.endpoint;
  const std::set<TcpConnection> onlyToTheMeekServer = {{"lyrebird", endpoint}};
  EXPECT_EQ(describe(route.leaving), describe(onlyToTheMeekServer));

  // The stand-in carried the tunnel, for the host the client named.
  const std::string host = c.host.empty() ? urlHostOf(*line) : c.host;
  const std::string logged = meekLogFrom(*network, logBefore);
  EXPECT_NE(logged.find("(Host " + host + ") opened to the bridge"), std::string::npos) << logged;
}

// lyrebird shuffles the targets, so the failing ones (a front that refuses, a
// host the server does not know) come before the working one in most runs.
INSTANTIATE_TEST_SUITE_P(Forms, RealTorMeek,
                         ::testing::Values(MeekCase{"url", "", ""},
                                           MeekCase{"front", kFrontEndpoint, kHiddenHost},
                                           MeekCase{"targets", kFrontEndpoint, kHiddenHost}),
                         [](const auto& test) { return test.param.form; });

TEST(RealTor, MeekOverTlsGetsNowhereWithoutTrustInTheServersCertificate) {
  const auto network = privateNetwork();
  if (!network) GTEST_SKIP() << network.error().message();
  const auto line = meekLine(*network, "front");
  if (!line) GTEST_SKIP() << line.error().message();
  const std::uintmax_t logBefore = meekLogSize(*network);
  Fixture fixture("e2e-meek-untrusted");
  ASSERT_TRUE(makeBundle(*network, utf8(fixture.bundleDir())));
  HelperProcess helper(realTorEnvironment(fixture));

  helper.request(R"({"cmd":"start","bridges":[")" + *line + R"("]})");
  // lyrebird refuses the certificate (its alert, as OpenSSL words it) and
  // tries again: two refusals.
  const std::string refused = "failed: [SSL: SSLV3_ALERT_BAD_CERTIFICATE]";
  std::string logged;
  EXPECT_TRUE(eventually([&] {
    logged = meekLogFrom(*network, logBefore);
    const auto first = logged.find(refused);
    return first != std::string::npos && logged.find(refused, first + 1) != std::string::npos;
  })) << logged;
  EXPECT_EQ(logged.find("opened to the bridge"), std::string::npos) << logged;
  for (const std::string& event : helper.events()) {
    EXPECT_EQ(event.find(R"("event":"ready")"), std::string::npos) << event;
  }

  helper.request(R"({"cmd":"stop"})");
  EXPECT_EQ(helper.nextEventStartingWith(R"({"event":"stopped")"), R"({"event":"stopped"})");
  helper.closeInput();
  EXPECT_TRUE(helper.wait());
}

}  // namespace
}  // namespace velmora::testing
