// The bridge distributor's requests through the bundle's lyrebird, run as a
// meek_lite client, to the stand-in distributors of tor-network.sh's
// `distributor`: each behind a stand-in meek server of its own, over TLS
// with a certificate that only these tests trust (SSL_CERT_FILE). Settings,
// countries, the refreshed built-in bridges and the picture's bridges are the
// network's and reach ready; the distributor's errors, one that never
// answers, an untrusted certificate and a wrong name are each one clear
// answer within the bound.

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

std::filesystem::path distributorDir(const std::string& network) {
  return std::filesystem::path(network) / "distributor";
}

// A helper whose bundle reaches the distributor of `kind`, trusting the
// distributors' CA only; with `bound` a shorter bound for its questions.
class Distributor {
 public:
  Distributor(const std::string& network, const std::string& kind, const std::string& name,
              const std::vector<std::string>& bundleOptions = {}, const std::string& bound = "")
      : fixture_("e2e-distributor-" + name) {
    made_ = makeBundle(network, utf8(fixture_.bundleDir()), bundleOptions);
    std::filesystem::copy_file(distributorDir(network) / kind / "route",
                               fixture_.bundleDir() / "data" / "distributor.txt");
    Environment environment = realTorEnvironment(fixture_);
    environment.emplace_back("SSL_CERT_FILE", (distributorDir(network) / "ca.pem").string());
    if (!bound.empty()) environment.emplace_back("VELMORA_DISTRIBUTOR_BOUND_MS", bound);
    helper_ = std::make_unique<HelperProcess>(environment);
  }
  ~Distributor() {
    helper_->closeInput();
    EXPECT_TRUE(helper_->wait());
  }

  bool made() const { return made_.has_value(); }
  Fixture& fixture() { return fixture_; }
  HelperProcess& helper() { return *helper_; }

  // The request's one answer, and how long it took.
  Event ask(const std::string& body, const std::string& name, double* seconds = nullptr) {
    const auto started = Clock::now();
    helper_->request(body);
    Event answer;
    while (answer.empty()) {
      const auto next = helper_->nextEvent(std::chrono::seconds(90));
      if (!next) break;
      const Event event = decoded(next);
      if (event.contains("event") && std::get<std::string>(event.at("event")) == name) answer = event;
    }
    const double took = std::chrono::duration<double>(Clock::now() - started).count();
    if (seconds) *seconds = took;
    return answer;
  }

 private:
  Fixture fixture_;
  Result<void> made_;
  std::unique_ptr<HelperProcess> helper_;
};

std::string text(const Event& event, const std::string& key) {
  const auto it = event.find(key);
  if (it == event.end()) return "(no " + key + ")";
  const auto* value = std::get_if<std::string>(&it->second);
  return value ? *value : "(not a string)";
}
bool ok(const Event& event) {
  const auto it = event.find("ok");
  return it != event.end() && std::get_if<bool>(&it->second) && std::get<bool>(it->second);
}
std::vector<std::string> texts(const Event& event, const std::string& key) {
  const auto it = event.find(key);
  if (it == event.end()) return {};
  const auto* value = std::get_if<std::vector<std::string>>(&it->second);
  return value ? *value : std::vector<std::string>{};
}

// Ready through the bridges, and a page through the SOCKS port.
void expectReadyThrough(HelperProcess& helper, const std::vector<std::string>& bridges, Fixture& fixture,
                        const std::string& what) {
  std::string request = R"({"cmd":"start","bridges":[)";
  for (std::size_t i = 0; i < bridges.size(); ++i) request += (i ? ",\"" : "\"") + bridges[i] + "\"";
  helper.request(request + "]}");
  const Bootstrap bootstrap = awaitReady(helper);
  ASSERT_GT(bootstrap.socksPort, 0) << bootstrap.failure << "\n" << fixture.log();
  reportTime("start to ready through " + what, bootstrap.seconds);
  const std::string page = "velmora distributor " + std::to_string(std::random_device()());
  HttpServer server(page);
  const auto fetched = fetchThroughSocks(bootstrap.socksPort, "127.0.0.1", server.port(), "/d.txt");
  ASSERT_TRUE(fetched) << fetched.error().message();
  EXPECT_EQ(*fetched, page);
  helper.request(R"({"cmd":"stop"})");
  EXPECT_TRUE(helper.nextEventStartingWith(R"({"event":"stopped")").has_value());
}

TEST(RealTor, TheDistributorsSettingsAndCountriesComeThroughMeekAndTls) {
  const auto network = privateNetwork();
  if (!network) GTEST_SKIP() << network.error().message();
  const auto bridge = networkFile(*network, "bridgeline", "bridge");
  if (!bridge || !std::filesystem::exists(distributorDir(*network))) GTEST_SKIP() << "no distributor";
  Distributor d(*network, "good", "settings");
  ASSERT_TRUE(d.made());

  double seconds = 0;
  const Event settings = d.ask(R"({"cmd":"circumventionSettings","country":"RU"})", "circumventionSettings", &seconds);
  ASSERT_TRUE(ok(settings)) << text(settings, "message") << "\n" << d.fixture().log();
  reportTime("circumventionSettings through meek_lite and TLS", seconds);
  EXPECT_EQ(text(settings, "country"), "ru");
  const auto& list = std::get<EventObjects>(settings.at("settings"));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(std::get<std::string>(list[0].members.at("source")), "builtin");
  EXPECT_FALSE(list[0].members.contains("bridges"));
  EXPECT_EQ(std::get<std::string>(list[1].members.at("source")), "bridgedb");
  EXPECT_EQ(std::get<std::vector<std::string>>(list[1].members.at("bridges")),
            std::vector<std::string>{*bridge});

  const Event nothingNeeded = d.ask(R"({"cmd":"circumventionSettings","country":"de"})", "circumventionSettings");
  ASSERT_TRUE(ok(nothingNeeded)) << text(nothingNeeded, "message");
  EXPECT_TRUE(std::get<std::vector<std::string>>(nothingNeeded.at("settings")).empty());

  const Event defaults = d.ask(R"({"cmd":"circumventionDefaults"})", "circumventionDefaults", &seconds);
  ASSERT_TRUE(ok(defaults)) << text(defaults, "message");
  reportTime("circumventionDefaults", seconds);
  EXPECT_EQ(std::get<EventObjects>(defaults.at("settings")).size(), 2u);

  const Event countries = d.ask(R"({"cmd":"circumventionCountries"})", "circumventionCountries", &seconds);
  ASSERT_TRUE(ok(countries)) << text(countries, "message");
  reportTime("circumventionCountries", seconds);
  EXPECT_EQ(texts(countries, "countries"), (std::vector<std::string>{"by", "cn", "ir", "ru", "tm"}));

  // The distributor's errors, each in its own words.
  const struct {
    const char* country;
    const char* message;
  } errors[] = {{"cn", "no transport works in that country"},
                {"zz", "the distributor does not know that country"}};
  for (const auto& e : errors) {
    const Event answer = d.ask(std::string(R"({"cmd":"circumventionSettings","country":")") + e.country + "\"}",
                               "circumventionSettings");
    EXPECT_FALSE(ok(answer));
    EXPECT_EQ(text(answer, "message"), e.message);
  }

  // The distributor saw the name it was asked for, and nothing of a request reached the log.
  std::ifstream log(distributorDir(*network) / "good" / "distributor.log");
  const std::string seen{std::istreambuf_iterator<char>(log), std::istreambuf_iterator<char>()};
  EXPECT_NE(seen.find("POST /moat/circumvention/settings Host bridges.torproject.org SNI bridges.torproject.org"),
            std::string::npos);
  EXPECT_EQ(d.fixture().log().find(*bridge), std::string::npos);
  EXPECT_NE(d.fixture().log().find("distributor: circumventionSettings answered (2 settings)"), std::string::npos);
}

// The picture's bridges and the refreshed built-in bridges reach ready.
TEST(RealTor, TheDistributorsBridgesReachReady) {
  const auto network = privateNetwork();
  if (!network) GTEST_SKIP() << network.error().message();
  const auto bridge = networkFile(*network, "bridgeline", "bridge");
  if (!bridge || !std::filesystem::exists(distributorDir(*network))) GTEST_SKIP() << "no distributor";
  Distributor d(*network, "good", "bridges");
  ASSERT_TRUE(d.made());

  double seconds = 0;
  const Event wrong = d.ask(R"({"cmd":"requestBridges"})", "requestBridges");
  ASSERT_TRUE(ok(wrong)) << text(wrong, "message") << "\n" << d.fixture().log();
  const Event refused = d.ask(R"({"cmd":"solveChallenge","challenge":")" + text(wrong, "challenge") +
                                  R"(","solution":"nonsense"})",
                              "solveChallenge");
  EXPECT_FALSE(ok(refused));
  EXPECT_EQ(text(refused, "message"), "the answer to the picture was wrong");

  const Event picture = d.ask(R"({"cmd":"requestBridges","transport":"obfs4"})", "requestBridges", &seconds);
  ASSERT_TRUE(ok(picture)) << text(picture, "message");
  reportTime("requestBridges (the picture)", seconds);
  EXPECT_EQ(text(picture, "transport"), "obfs4");
  EXPECT_FALSE(text(picture, "image").empty());
  const Event bridges = d.ask(R"({"cmd":"solveChallenge","challenge":")" + text(picture, "challenge") +
                                  R"(","solution":"velmora"})",
                              "solveChallenge", &seconds);
  ASSERT_TRUE(ok(bridges)) << text(bridges, "message");
  reportTime("solveChallenge (the bridges)", seconds);
  EXPECT_EQ(texts(bridges, "bridges"), std::vector<std::string>{*bridge});
  expectReadyThrough(d.helper(), texts(bridges, "bridges"), d.fixture(), "the picture's bridges");

  // The bundle's built-in obfs4 bridge leads nowhere; the refreshed one is the network's.
  std::ofstream(d.fixture().bundleDir() / "data" / "builtin-bridges.txt")
      << "# Taken on 2020-01-01 from nowhere.\n"
      << "obfs4 192.0.2.1:443 0123456789ABCDEF0123456789ABCDEF01234567 cert=AAAA iat-mode=0\n";
  const Event refreshed = d.ask(R"({"cmd":"refreshBuiltinBridges"})", "refreshBuiltinBridges", &seconds);
  ASSERT_TRUE(ok(refreshed)) << text(refreshed, "message");
  reportTime("refreshBuiltinBridges", seconds);
  EXPECT_EQ(texts(refreshed, "transports"), std::vector<std::string>{"obfs4"});
  d.helper().request(R"({"cmd":"start","builtinBridges":"obfs4"})");
  const Bootstrap bootstrap = awaitReady(d.helper());
  EXPECT_GT(bootstrap.socksPort, 0) << bootstrap.failure << "\n" << d.fixture().log();
}

std::string fileText(const std::filesystem::path& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A request's proxy carries meek_lite's connection: through either of the
// network's proxies the answer comes; with a wrong password it cannot.
TEST(RealTor, TheDistributorIsAskedThroughTheRequestsProxy) {
  const auto network = privateNetwork();
  if (!network) GTEST_SKIP() << network.error().message();
  const auto socks5 = networkFile(*network, "proxies/socks5.url", "proxies");
  const auto https = networkFile(*network, "proxies/https.url", "proxies");
  if (!socks5 || !https || !std::filesystem::exists(distributorDir(*network))) GTEST_SKIP() << "no proxies";
  // The meek server's address in the route, as the HTTPS proxy logs a CONNECT to it.
  const std::string route = fileText(distributorDir(*network) / "good" / "route");
  const auto at = route.find("url=http://");
  ASSERT_NE(at, std::string::npos);
  const std::string meek = route.substr(at + 11, route.find('/', at + 11) - at - 11);
  // lyrebird retries a proxy that refuses it until the bound ends the request.
  Distributor d(*network, "good", "proxy", {}, "6000");
  ASSERT_TRUE(d.made());
  for (const std::string& proxy : {*socks5, *https}) {
    SCOPED_TRACE(proxy.substr(0, 6));
    double seconds = 0;
    const Event answer = d.ask(R"({"cmd":"circumventionCountries","proxy":")" + proxy + "\"}",
                               "circumventionCountries", &seconds);
    EXPECT_TRUE(ok(answer)) << text(answer, "message") << "\n" << d.fixture().log();
    reportTime("circumventionCountries through the " + proxy.substr(0, proxy.find(':')) + " proxy", seconds);
    const std::string wrongPassword = proxy.substr(0, proxy.find('@')) + "x" + proxy.substr(proxy.find('@'));
    const Event refused = d.ask(R"({"cmd":"circumventionCountries","proxy":")" + wrongPassword + "\"}",
                                "circumventionCountries");
    EXPECT_EQ(text(refused, "message"), "the distributor did not answer within 6 seconds");
  }
  EXPECT_NE(fileText(std::filesystem::path(*network) / "proxies" / "https.log").find("CONNECT " + meek),
            std::string::npos);
}

// A distributor that never answers, one whose certificate nobody trusts, and
// one whose certificate names another host: one clear answer each, in time.
TEST(RealTor, AnUnusableDistributorIsOneClearAnswerWithinTheBound) {
  const auto network = privateNetwork();
  if (!network) GTEST_SKIP() << network.error().message();
  if (!std::filesystem::exists(distributorDir(*network))) GTEST_SKIP() << "no distributor";
  const struct {
    const char* kind;
    const char* message;  // its start
  } cases[] = {
      {"hang", "the distributor did not answer within 3 seconds"},
      {"unknown-ca", "tls bridges.torproject.org: certificate verify failed: unable to get local issuer certificate"},
      {"wrong-name", "tls bridges.torproject.org: certificate verify failed: hostname mismatch"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    Distributor d(*network, c.kind, c.kind, {}, "3000");
    ASSERT_TRUE(d.made());
    double seconds = 0;
    const Event answer = d.ask(R"({"cmd":"circumventionCountries"})", "circumventionCountries", &seconds);
    EXPECT_FALSE(ok(answer));
    EXPECT_TRUE(text(answer, "message").starts_with(c.message)) << text(answer, "message");
    EXPECT_LT(seconds, 10.0);
    reportTime(std::string("a distributor answer for '") + c.kind + "'", seconds);
  }
}

// An automatic start on a network whose direct way is blocked and whose
// built-in bridge leads nowhere asks the distributor for the country's
// settings, and reaches ready through its bridges.
TEST(RealTor, AnAutomaticStartGetsThroughWithTheDistributorsSettings) {
  const auto network = privateNetwork();
  if (!network) GTEST_SKIP() << network.error().message();
  const auto closed = networkFile(*network, "bridgeline-closed", "bridge");
  if (!closed || !std::filesystem::exists(distributorDir(*network))) GTEST_SKIP() << "no distributor";
  Distributor d(*network, "good", "automatic", {"--authorities-at", "127.0.0.66"});
  ASSERT_TRUE(d.made());
  std::ofstream(d.fixture().bundleDir() / "data" / "builtin-bridges.txt")
      << "# Taken on 2027-01-03: the bridge at a port nobody listens on.\n"
      << *closed << "\n";
  const auto started = Clock::now();
  d.helper().request(R"({"cmd":"start","automatic":true,"country":"ru"})");
  std::vector<std::string> ways;
  std::int64_t socksPort = 0;
  std::string failure;
  while (socksPort == 0 && failure.empty()) {
    const Event event = decoded(d.helper().nextEvent(std::chrono::seconds(90)));
    if (event.empty()) {
      failure = "no event";
      break;
    }
    const std::string name = std::get<std::string>(event.at("event"));
    if (name == "attempt") {
      ways.push_back(text(event, "way") + (event.contains("source") ? "/" + text(event, "source") : ""));
    }
    if (name == "ready") socksPort = std::get<std::int64_t>(event.at("socksPort"));
    if (name == "error") failure = text(event, "message");
  }
  ASSERT_EQ(failure, "") << d.fixture().log();
  reportTime("automatic start to ready through the distributor's settings",
             std::chrono::duration<double>(Clock::now() - started).count());
  EXPECT_EQ(ways, (std::vector<std::string>{"direct", "snowflake", "obfs4", "meek_lite", "distributor",
                                            "obfs4/bridgedb"}));
}

}  // namespace
}  // namespace velmora::testing
