// The helper's verdict on a Tor that cannot get through, on the private
// network: for a network that swallows Tor's packets, one with no route at
// all, a transport that crashes, a bridge nobody answers at and a clock two
// days off, the right verdict and cause come within 35 s of `start`, and the
// helper still stops Tor cleanly.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <sstream>

#include "log_lines.h"
#include "os_probe.h"
#include "real_tor.h"

namespace velmora::testing {
namespace {

constexpr auto kVerdictBound = std::chrono::seconds(35);

// Whether this process's network namespace has loopback alone, as the e2e
// suite's has: there an address off 127.0.0.0/8 has no route, and a firewall
// rule changes nobody else's network. /proc/net/dev lists the interfaces of
// the reader's namespace.
bool onlyLoopback() {
  std::ifstream dev("/proc/net/dev");
  std::string line;
  std::set<std::string> interfaces;
  for (int header = 0; header < 2 && std::getline(dev, line); ++header) {}
  while (std::getline(dev, line)) {
    std::istringstream fields(line.substr(0, line.find(':')));
    std::string name;
    fields >> name;
    interfaces.insert(name);
  }
  return interfaces == std::set<std::string>{"lo"};
}

// An nftables table that drops every packet this namespace sends to one
// address, for as long as the object lives: connections there hang.
class BlackHole {
 public:
  static Result<std::unique_ptr<BlackHole>> drop(const std::string& address,
                                                 const std::string& rulesFile) {
    std::ofstream(rulesFile) << "table ip " << kTable << " {\n"
                             << "  chain output {\n"
                             << "    type filter hook output priority 0; policy accept;\n"
                             << "    ip daddr " << address << " drop\n"
                             << "  }\n"
                             << "}\n";
    const ProgramRun run = runProgram(kNft, {"-f", rulesFile});
    if (!run.exit) return fail("nft -f " + rulesFile + ": " + run.exit.error().message() + "\n" + run.err);
    return std::unique_ptr<BlackHole>(new BlackHole());
  }
  ~BlackHole() {
    const ProgramRun run = runProgram(kNft, {"delete", "table", "ip", kTable});
    EXPECT_TRUE(run.exit) << "nft could not delete table " << kTable << ": " << run.err;
  }
  BlackHole(const BlackHole&) = delete;
  BlackHole& operator=(const BlackHole&) = delete;

 private:
  BlackHole() = default;
  static constexpr const char* kNft = "/usr/sbin/nft";
  static constexpr const char* kTable = "velmora_black_hole";
};

// What a case set up: the request that starts Tor, and what must last while it runs.
struct Arranged {
  std::string request = R"({"cmd":"start"})";
  std::unique_ptr<BlackHole> blackHole;
};

struct VerdictCase {
  std::string name;
  std::string how;  // for the figure
  std::string verdict;
  std::string cause;
  bool needsOnlyLoopback;
  std::function<Result<Arranged>(const std::string& network, const Fixture& fixture)> arrange;
};

std::ostream& operator<<(std::ostream& out, const VerdictCase& c) { return out << c.name; }

std::string startWithBridge(const std::string& line) {
  return R"({"cmd":"start","bridges":[")" + line + R"("]})";
}

Result<Arranged> authoritiesAt(const std::string& network, const Fixture& fixture,
                               const std::string& address) {
  if (auto made = makeBundle(network, utf8(fixture.bundleDir()), {"--authorities-at", address});
      !made) {
    return std::unexpected(made.error());
  }
  return Arranged{};
}

Result<Arranged> blackHole(const std::string& network, const Fixture& fixture) {
  // Loopback answers any 127/8 address; with no rule, this one would refuse at once.
  auto hole = BlackHole::drop("127.0.0.66", fixture.path("black-hole.nft"));
  if (!hole) return std::unexpected(hole.error());
  auto arranged = authoritiesAt(network, fixture, "127.0.0.66");
  if (arranged) arranged->blackHole = std::move(*hole);
  return arranged;
}

Result<Arranged> noRoute(const std::string& network, const Fixture& fixture) {
  // TEST-NET-1: with loopback alone, connect() fails at once with ENETUNREACH.
  return authoritiesAt(network, fixture, "192.0.2.1");
}

Result<Arranged> crashingTransport(const std::string& network, const Fixture& fixture) {
  auto line = networkFile(network, "bridgeline", "bridge");
  if (!line) return std::unexpected(line.error());
  if (auto made = makeBundle(network, utf8(fixture.bundleDir())); !made) {
    return std::unexpected(made.error());
  }
  const auto transport = fixture.bundleDir() / "pluggable_transports" / "lyrebird";
  std::filesystem::remove(transport);
  std::ofstream(transport) << "#!/bin/sh\n# A transport that crashes as it starts.\nexit 1\n";
  std::filesystem::permissions(transport, std::filesystem::perms::owner_all |
                                              std::filesystem::perms::group_read |
                                              std::filesystem::perms::group_exec |
                                              std::filesystem::perms::others_read |
                                              std::filesystem::perms::others_exec);
  return Arranged{.request = startWithBridge(*line), .blackHole = nullptr};
}

Result<Arranged> closedBridge(const std::string& network, const Fixture& fixture) {
  auto line = networkFile(network, "bridgeline-closed", "bridge");
  if (!line) return std::unexpected(line.error());
  if (auto made = makeBundle(network, utf8(fixture.bundleDir())); !made) {
    return std::unexpected(made.error());
  }
  return Arranged{.request = startWithBridge(*line), .blackHole = nullptr};
}

Result<Arranged> clockBehind(const std::string& network, const Fixture& fixture) {
  if (auto made = makeBundle(network, utf8(fixture.bundleDir()), {"--clock", "-2d"}); !made) {
    return std::unexpected(made.error());
  }
  return Arranged{};
}

class RealTorVerdict : public ::testing::TestWithParam<VerdictCase> {};

TEST_P(RealTorVerdict, ComesWithin35SecondsOfStartAndTorStopsCleanly) {
  const VerdictCase& c = GetParam();
  const auto network = privateNetwork();
  if (!network) GTEST_SKIP() << network.error().message();
  if (c.needsOnlyLoopback && !onlyLoopback()) {
    GTEST_SKIP() << "this case needs a network namespace with loopback alone, as "
                    "scripts/suites/55-e2e.sh runs the e2e tests in (here /proc/net/dev lists "
                    "more than lo)";
  }
  Fixture fixture("e2e-verdict-" + c.name);
  auto arranged = c.arrange(*network, fixture);
  ASSERT_TRUE(arranged) << arranged.error().message();
  HelperProcess helper(realTorEnvironment(fixture));

  // Until the verdict only progress below 100 % and Tor's problem reports come.
  const auto started = std::chrono::steady_clock::now();
  helper.request(arranged->request);
  Event verdict;
  double seconds = 0;
  while (verdict.empty()) {
    const auto left = std::chrono::ceil<std::chrono::seconds>(started + kVerdictBound -
                                                              std::chrono::steady_clock::now());
    ASSERT_GT(left.count(), 0) << "no verdict within 35 s\n" << fixture.log();
    const auto body = helper.nextEvent(left);
    ASSERT_TRUE(body) << "no verdict within 35 s\n" << fixture.log();
    Event event = decoded(body);
    ASSERT_FALSE(event.empty()) << *body;
    if (event.at("event") == EventValue("verdict")) {
      seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
      verdict = std::move(event);
    } else if (event.at("event") == EventValue("progress")) {
      EXPECT_LT(std::get<std::int64_t>(event.at("percent")), 100) << *body;
    } else {
      ASSERT_EQ(event.at("event"), EventValue("problem")) << *body << "\n" << fixture.log();
    }
  }
  reportTime("helper start to the " + c.verdict + " verdict (" + c.how + ")", seconds);
  EXPECT_LE(seconds, 35.0);
  EXPECT_EQ(verdict.at("verdict"), EventValue(c.verdict)) << fixture.log();
  EXPECT_EQ(verdict.at("cause"), EventValue(c.cause)) << fixture.log();

  const std::int64_t torPid = lastTorPid(logMessages(fixture.log()));
  ASSERT_GT(torPid, 0);
  helper.request(R"({"cmd":"stop"})");
  EXPECT_EQ(helper.nextEventStartingWith(R"({"event":"stopped")"), R"({"event":"stopped"})");
  EXPECT_TRUE(eventually([&] { return processGone(torPid); }));
  helper.closeInput();
  EXPECT_TRUE(helper.wait());
  EXPECT_EQ(missingInOrder(logMessages(fixture.log()),
                           {"request: start", "verdict: " + c.verdict + " (" + c.cause + "): ",
                            "request: stop", "tor stopped"}),
            "");
}

INSTANTIATE_TEST_SUITE_P(
    Verdicts, RealTorVerdict,
    ::testing::Values(
        // The SYNs vanish; Tor reports no problem before TCP gives up, minutes later.
        VerdictCase{"black_hole", "the authorities' packets are dropped", "blocked",
                    "no-progress", true, blackHole},
        VerdictCase{"offline", "no route to the authorities", "offline", "no-route", true, noRoute},
        VerdictCase{"crashing_transport", "the bridge's transport exits at once", "blocked",
                    "transport-ended", false, crashingTransport},
        VerdictCase{"closed_bridge", "the obfs4 bridge's port is closed", "blocked",
                    "transport-failures", false, closedBridge},
        VerdictCase{"wrong_clock", "the clock two days behind", "clock", "clock-skew", false,
                    clockBehind}),
    [](const auto& test) { return test.param.name; });

}  // namespace
}  // namespace velmora::testing
