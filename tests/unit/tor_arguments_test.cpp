#include "tor/tor_arguments.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "channel/request.h"
#include "native_path.h"
#include "platform/system.h"
#include "tor_command_line.h"

namespace velmora {
namespace {

using testing::decodedTorrc;
using testing::native;
using testing::torFlagValue;

TEST(TorArguments, AllArgumentsInOrder) {
  const std::vector<std::string> expected =
      testing::expectedTorArguments({.stateDir = native("/s"),
                                     .bundleDir = native("/b"),
                                     .separator = native("/")[0],
                                     .socksPort = 9150,
                                     .controlPort = 9151,
                                     .ownerPid = 4242});
  ASSERT_EQ(expected.size(), 27u);
  EXPECT_EQ(torFlagValue(expected, "--defaults-torrc"), native("/s/no-torrc"));
  EXPECT_EQ(torFlagValue(expected, "--GeoIPv6File"), native("/b/data/geoip6"));
  // Trailing separators and "." components in the directories change nothing.
  const TorLaunchSettings settings[] = {
      {.files = slotFiles("/s", 1),
       .bundleDir = "/b",
       .socksPort = 9150,
       .controlPort = 9151,
       .ownerPid = 4242},
      {.files = slotFiles("/s/", 1),
       .bundleDir = "/b/./",
       .socksPort = 9150,
       .controlPort = 9151,
       .ownerPid = 4242},
  };
  for (const TorLaunchSettings& s : settings) {
    SCOPED_TRACE(s.files.stateDir + " " + s.bundleDir);
    EXPECT_EQ(torCommand(s).arguments, expected);
    EXPECT_EQ(torCommand(s).input, "");
  }
}

// A later slot has its own data folder and cookie; no-torrc stays shared.
TEST(TorArguments, ALaterSlotKeepsItsOwnDataAndCookie) {
  const std::vector<std::string> args = torCommand({.files = slotFiles("/s", 3),
                                                    .bundleDir = "/b",
                                                    .socksPort = 9150,
                                                    .controlPort = 9151,
                                                    .ownerPid = 4242})
                                            .arguments;
  EXPECT_EQ(args, testing::expectedTorArguments({.stateDir = native("/s"),
                                                 .bundleDir = native("/b"),
                                                 .separator = native("/")[0],
                                                 .socksPort = 9150,
                                                 .controlPort = 9151,
                                                 .ownerPid = 4242,
                                                 .slot = 3}));
  EXPECT_EQ(torFlagValue(args, "-f"), native("/s/no-torrc"));
  EXPECT_EQ(torFlagValue(args, "--DataDirectory"), native("/s/data-3"));
}

TEST(TorArguments, NumbersInDecimal) {
  const std::vector<std::string> args = torCommand({.files = slotFiles("/s", 1),
                                                    .bundleDir = "/b",
                                                    .socksPort = 1,
                                                    .controlPort = 65535,
                                                    .ownerPid = 4294967296})
                                            .arguments;
  ASSERT_EQ(args.size(), 27u);
  EXPECT_EQ(torFlagValue(args, "--SocksPort"), "127.0.0.1:1");
  EXPECT_EQ(torFlagValue(args, "--ControlPort"), "127.0.0.1:65535");
  EXPECT_EQ(torFlagValue(args, "--__OwningControllerProcess"), "4294967296");
}

NetworkSettings checked(const std::string& body) {
  auto request = decodeRequest(body);
  EXPECT_TRUE(request) << request.error().message();
  auto settings = checkNetworkSettings(request->network);
  EXPECT_TRUE(settings) << settings.error().message();
  return settings ? *settings : NetworkSettings{};
}

// The settings that are no secret as arguments after the 27; bridges and
// credentials only on the input, which Tor is then told to read.
TEST(TorArguments, NetworkSettingsFollowTheUsualArgumentsOrGoToTheInput) {
  const std::string obfs4 = "obfs4 192.0.2.1:443 0123456789ABCDEF0123456789ABCDEF01234567 cert=x";
  const std::string exe(platform::kExecutableSuffix);
  const std::string plugins = native("../pluggable_transports/");
  struct Case {
    std::string name;
    std::string body;
    std::vector<std::string> extra;  // after the 27
    std::string input;               // Tor's standard input, decoded
  };
  const Case cases[] = {
      {"none", "{}", {}, ""},
      {"bridges of each transport",
       R"({"bridges":["snowflake 192.0.2.3:80 u=1","Bridge  )" + obfs4 +
           R"(","192.0.2.9:9001","meek_lite 192.0.2.2:2 url=https://m/#x"]})",
       {},
       "UseBridges 1\n"
       "ClientTransportPlugin obfs4,meek_lite,snowflake exec " +
           plugins + "lyrebird" + exe +
           "\n"
           "Bridge snowflake 192.0.2.3:80 u=1\n"
           "Bridge " +
           obfs4 +
           "\n"
           "Bridge 192.0.2.9:9001\n"
           "Bridge meek_lite 192.0.2.2:2 url=https://m/#x\n"},
      {"only a direct bridge",
       R"({"bridges":["[2001:db8::1]:9001"]})",
       {},
       "UseBridges 1\nBridge [2001:db8::1]:9001\n"},
      {"socks4", R"({"proxy":"socks4://192.0.2.5:1080"})", {"--Socks4Proxy", "192.0.2.5:1080"}, ""},
      {"socks5", R"({"proxy":"socks5://[::1]:1080"})", {"--Socks5Proxy", "[::1]:1080"}, ""},
      {"https", R"({"proxy":"https://192.0.2.5:443/"})", {"--HTTPSProxy", "192.0.2.5:443"}, ""},
      {"http", R"({"proxy":"http://192.0.2.5:8080"})", {"--HTTPSProxy", "192.0.2.5:8080"}, ""},
      {"socks5 with credentials",
       R"({"proxy":"socks5://al%20ice:p%22%5C%23%C3%A9w0@192.0.2.5:1080"})",
       {"--Socks5Proxy", "192.0.2.5:1080"},
       "Socks5ProxyUsername al ice\nSocks5ProxyPassword p\"\\#\xc3\xa9w0\n"},
      {"https with credentials",
       R"({"proxy":"https://u:p:q@192.0.2.5:443"})",
       {"--HTTPSProxy", "192.0.2.5:443"},
       "HTTPSProxyAuthenticator u:p:q\n"},
      {"http with credentials",
       R"({"proxy":"HTTP://u:p@192.0.2.5:3128"})",
       {"--HTTPSProxy", "192.0.2.5:3128"},
       "HTTPSProxyAuthenticator u:p\n"},
      {"a bridge and credentials",
       R"({"bridges":["192.0.2.9:9001"],"proxy":"socks5://u:p@192.0.2.5:1"})",
       {"--Socks5Proxy", "192.0.2.5:1"},
       "UseBridges 1\nBridge 192.0.2.9:9001\nSocks5ProxyUsername u\nSocks5ProxyPassword p\n"},
      {"ports",
       R"({"reachablePorts":[443,80]})",
       {"--ReachableAddresses", "accept *:443,accept *:80,reject *:*"},
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TorCommand command = torCommand({.files = slotFiles(native("/s"), 1),
                                           .bundleDir = native("/b"),
                                           .socksPort = 1,
                                           .controlPort = 2,
                                           .ownerPid = 3,
                                           .network = checked(c.body)});
    std::vector<std::string> expected = testing::expectedTorArguments({.stateDir = native("/s"),
                                                                       .bundleDir = native("/b"),
                                                                       .separator = native("/")[0],
                                                                       .socksPort = 1,
                                                                       .controlPort = 2,
                                                                       .ownerPid = 3});
    // Tor reads its torrc from its input when there is one.
    if (!c.input.empty()) *std::next(std::find(expected.begin(), expected.end(), "-f")) = "-";
    expected.insert(expected.end(), c.extra.begin(), c.extra.end());
    EXPECT_EQ(command.arguments, expected);
    EXPECT_EQ(decodedTorrc(command.input), c.input);
    for (const std::string& arg : command.arguments) {
      for (const char* secret : {"al ice", "\xc3\xa9w0", "Bridge", "192.0.2.9", "cert", "exec"}) {
        EXPECT_EQ(arg.find(secret), std::string::npos) << arg;
      }
    }
  }
}

// Quoted so that Tor reads back every byte: a '#' does not start a comment,
// a '\' at the end does not join the next line, and nothing is trimmed.
TEST(TorArguments, TheInputQuotesEveryByteButLettersAndDigits) {
  NetworkSettings network;
  network.proxy = Proxy{.kind = ProxyKind::socks5,
                        .address = "192.0.2.5:1",
                        .username = "a b#",
                        .password = "p\"\\ \xc3\xa9"};
  network.bridges = {{.transport = "", .address = "192.0.2.9:1", .line = "192.0.2.9:1"}};
  const TorCommand command = torCommand({.files = slotFiles(native("/s"), 1),
                                         .bundleDir = native("/b"),
                                         .socksPort = 1,
                                         .controlPort = 2,
                                         .ownerPid = 3,
                                         .network = network});
  EXPECT_EQ(command.input,
            "UseBridges \"1\"\n"
            "Bridge \"192\\x2e0\\x2e2\\x2e9\\x3a1\"\n"
            "Socks5ProxyUsername \"a\\x20b\\x23\"\n"
            "Socks5ProxyPassword \"p\\x22\\x5c\\x20\\xc3\\xa9\"\n");
}

}  // namespace
}  // namespace velmora
