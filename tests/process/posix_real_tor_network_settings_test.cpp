// Debian's real Tor, when it is installed, reads what the helper gives it for
// network settings (`tor --verify-config` with the helper's arguments and
// input), and refuses what the helper refuses at each of Tor's own limits.

#include <gtest/gtest.h>

#include <filesystem>

#include "base/error.h"
#include "channel/request.h"
#include "fixture.h"
#include "platform/run_to_end.h"
#include "tor/tor_arguments.h"

namespace velmora::testing {
namespace {

constexpr const char* kSystemTor = "/usr/bin/tor";
const std::string kFingerprint = "0123456789ABCDEF0123456789ABCDEF01234567";

// Tor's verdict on the command, with its warnings as the error.
Result<void> torVerifies(const TorCommand& tor) {
  platform::RunCommand command;
  command.program = kSystemTor;
  command.args = {"--verify-config"};
  command.args.insert(command.args.end(), tor.arguments.begin(), tor.arguments.end());
  if (!tor.input.empty()) command.input = tor.input;
  command.errors = platform::ErrorStream::withOutput;
  command.limit = std::chrono::minutes(1);
  auto run = platform::runToEnd(command);
  if (!run) return std::unexpected(run.error());
  if (run->terminatedAtLimit) return fail("tor was still running at its limit: " + run->output);
  if (!run->exit) return fail(run->exit.error().message() + ": " + run->output);
  return {};
}

class RealTorSettings : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(kSystemTor)) GTEST_SKIP() << "Debian's tor is not installed";
  }

  TorCommand commandFor(const NetworkSettings& network) const {
    return torCommand({.files = slotFiles(utf8(fixture_.stateDir()), 1),
                       .bundleDir = utf8(fixture_.bundleDir()),
                       .socksPort = 9,
                       .controlPort = 10,
                       .ownerPid = 1,
                       .network = network});
  }

  Fixture fixture_{"real-tor-settings"};
};

Result<NetworkSettings> checked(const std::string& body) {
  auto request = decodeRequest(body);
  if (!request) return std::unexpected(request.error());
  return checkNetworkSettings(request->network);
}

NetworkSettings withBridge(Bridge bridge) {
  NetworkSettings settings;
  settings.bridges.push_back(std::move(bridge));
  return settings;
}

NetworkSettings withProxy(Proxy proxy) {
  NetworkSettings settings;
  settings.proxy = std::move(proxy);
  return settings;
}

TEST_F(RealTorSettings, TorReadsTheBridgesAndCredentialsOnItsInput) {
  const std::string bodies[] = {
      R"({"bridges":["obfs4 192.0.2.1:443 )" + kFingerprint +
          R"( cert=AbC+/x;y\\z iat-mode=0","meek_lite 192.0.2.2:2 url=https://m.example/#a front=f",)"
          R"("snowflake [2001:db8::3]:80 )" +
          kFingerprint +
          R"( url=https://b/ ice=stun:s:3478","Bridge 192.0.2.9:9001"],"reachablePorts":[80,443]})",
      R"({"bridges":["obfs4 [2001:db8::1]:443 cert=x","192.0.2.9:9001"],)"
      R"("proxy":"socks5://u-._~:!$&'()*+,;=@192.0.2.5:1080"})",
      R"({"bridges":["192.0.2.9:9001"],"proxy":"http://al%20ice:p%22%5C%23%C3%A9w0@[2001:db8::5]:3128"})",
      R"({"bridges":["meek_lite 192.0.2.2:2 url=https://m.example/"],"proxy":"https://u:p@192.0.2.5:443"})",
      R"({"proxy":"socks4://192.0.2.5:1080"})",
  };
  for (const std::string& body : bodies) {
    SCOPED_TRACE(body);
    auto settings = checked(body);
    ASSERT_TRUE(settings) << settings.error().message();
    if (!settings->bridges.empty()) {
      ASSERT_TRUE(commandFor(*settings).input.starts_with("UseBridges"));
    }
    TorCommand command = commandFor(*settings);
    auto verdict = torVerifies(command);
    EXPECT_TRUE(verdict) << verdict.error().message();
    // Tor did read that input: a line with a port 0 added to it is refused.
    command.input += "Bridge \"192\\x2e0\\x2e2\\x2e1\\x3a0\"\n";
    command.arguments[1] = "-";
    EXPECT_FALSE(torVerifies(command));
  }
}

// Around each limit Tor sets on what the helper passes, the helper's verdict
// is Tor's. Tor sees the settings as the helper would write them, unchecked.
TEST_F(RealTorSettings, TheHelperRefusesWhatTorRefusesAtTorsLimits) {
  struct Case {
    std::string name;
    std::string body;
    NetworkSettings asWritten;
    bool accepted;
  };
  const auto bridge = [](const std::string& transport, const std::string& address,
                         const std::string& rest) {
    std::string line = (transport.empty() ? "" : transport + " ") + address + rest;
    return Case{"", R"({"bridges":[")" + line + R"("]})", withBridge({transport, address, line}),
                false};
  };
  const auto socks5 = [](std::size_t user, std::size_t password) {
    const std::string u(user, 'u');
    const std::string p(password, 'p');
    return Case{"", R"({"proxy":"socks5://)" + u + ":" + p + R"(@192.0.2.5:1080"})",
                withProxy({ProxyKind::socks5, "192.0.2.5:1080", u, p}), false};
  };
  const auto http = [](std::size_t user, std::size_t password) {
    const std::string u(user, 'u');
    const std::string p(password, 'p');
    return Case{"", R"({"proxy":"http://)" + u + ":" + p + R"(@192.0.2.5:3128"})",
                withProxy({ProxyKind::http, "192.0.2.5:3128", u, p}), false};
  };
  const auto named = [](std::string name, Case c, bool accepted) {
    c.name = std::move(name);
    c.accepted = accepted;
    return c;
  };
  const std::string v252(252, 'v');
  const std::string v253(253, 'v');
  const Case cases[] = {
      named("items of 510 bytes", bridge("obfs4", "192.0.2.1:1", " a=" + v253 + " b=" + v252),
            true),
      named("items of 511 bytes", bridge("obfs4", "192.0.2.1:1", " a=" + v253 + " b=" + v253),
            false),
      named("one item of 510 bytes",
            bridge("meek_lite", "192.0.2.1:1", " u=" + std::string(508, 'v')), true),
      named("one item of 511 bytes",
            bridge("meek_lite", "192.0.2.1:1", " u=" + std::string(509, 'v')), false),
      named("a ; escaped to 510 bytes",
            bridge("obfs4", "192.0.2.1:1", " a=;" + std::string(506, 'v')), true),
      named("a ; escaped to 511 bytes",
            bridge("obfs4", "192.0.2.1:1", " a=;" + std::string(507, 'v')), false),
      named("a \\ escaped to 511 bytes",
            bridge("obfs4", "192.0.2.1:1", " a=\\\\" + std::string(507, 'v')), false),
      named("items after a fingerprint, 510 bytes",
            bridge("obfs4", "192.0.2.1:1", " " + kFingerprint + " a=" + std::string(508, 'v')),
            true),
      named("a fingerprint of 40 digits", bridge("", "192.0.2.1:1", " " + kFingerprint), true),
      named("a fingerprint of 39 digits", bridge("", "192.0.2.1:1", " " + kFingerprint.substr(1)),
            false),
      named("a fingerprint of 41 digits", bridge("", "192.0.2.1:1", " " + kFingerprint + "0"),
            false),
      named("a fingerprint that is not hex",
            bridge("obfs4", "192.0.2.1:1", " " + kFingerprint.substr(1) + "G"), false),
      named("port 65535", bridge("", "192.0.2.1:65535", ""), true),
      named("port 65536", bridge("", "192.0.2.1:65536", ""), false),
      named("port 0", bridge("", "192.0.2.1:0", ""), false),
      named("IPv6 with an IPv4 tail", bridge("", "[::ffff:192.0.2.1]:443", ""), true),
      named("IPv6 compressed at the end", bridge("", "[1:2:3:4:5:6:7::]:443", ""), true),
      named("IPv6 of nine groups", bridge("", "[1:2:3:4:5:6:7:8:9]:443", ""), false),
      named("socks5 credentials of 255 bytes", socks5(255, 255), true),
      named("a socks5 user name of 256 bytes", socks5(256, 1), false),
      named("a socks5 password of 256 bytes", socks5(1, 256), false),
      // Tor's HTTPSProxyAuthenticator holds at most 511 bytes: all that two
      // credentials of 255 bytes and their colon take.
      named("http credentials of 511 bytes together", http(255, 255), true),
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto ours = checked(c.body);
    EXPECT_EQ(ours.has_value(), c.accepted) << (ours ? "" : ours.error().message());
    auto tors = torVerifies(commandFor(c.asWritten));
    EXPECT_EQ(tors.has_value(), c.accepted) << (tors ? "" : tors.error().message());
  }
}

}  // namespace
}  // namespace velmora::testing
