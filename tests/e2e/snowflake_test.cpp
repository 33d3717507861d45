// The helper started with a snowflake line reaches ready on the private
// network through snowflake as it runs today: lyrebird asks the broker (over
// HTTPS with uTLS) for a proxy, Debian's snowflake-proxy answers, and the two
// talk WebRTC (ICE through the STUN responder) while the proxy relays to the
// snowflake server in front of the bridge. The line reaches Tor on its input,
// never its command line, and Tor starts the bundle's lyrebird for it. The
// connection watch sees TCP only: the one TCP connection that leaves Tor's
// processes is lyrebird's to the broker; the WebRTC traffic is UDP, which in
// the suite's namespace can reach nothing but loopback. A killed helper takes
// Tor and lyrebird along.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "os_probe.h"
#include "real_tor.h"
#include "route.h"

namespace velmora::testing {
namespace {

std::vector<std::string> commandLine(std::int64_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/cmdline");
  std::vector<std::string> args;
  for (std::string arg; std::getline(file, arg, '\0');) args.push_back(arg);
  return args;
}

bool hasPair(const std::vector<std::string>& args, const std::string& name,
             const std::string& value) {
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == name && args[i + 1] == value) return true;
  }
  return false;
}

// "127.0.0.1:PORT" of the line's "url=https://127.0.0.1:PORT/".
std::string brokerOf(const std::string& line) {
  std::smatch match;
  if (!std::regex_search(line, match, std::regex(R"( url=https://([^/ ]+)/)"))) return "";
  return match[1];
}

TEST(RealTor, ReachesReadyThroughSnowflake) {
  const auto network = privateNetwork();
  if (!network) GTEST_SKIP() << network.error().message();
  const auto line = networkFile(*network, "snowflake-line", "snowflake");
  if (!line) GTEST_SKIP() << line.error().message();
  const std::string broker = brokerOf(*line);
  ASSERT_NE(broker, "") << *line;
  // The broker's certificate is the network's own; lyrebird trusts it through Tor's environment.
  const Environment trustTheBroker = {
      {"SSL_CERT_FILE", (std::filesystem::path(*network) / "snowflake" / "ca.pem").string()}};

  bool sawLyrebird = false;
  const Route route = startFetchAndWatch(
      *network, R"({"cmd":"start","bridges":[")" + *line + R"("]})", "snowflake",
      RouteEnd::killHelper, trustTheBroker, [&](std::int64_t torPid) {
        const std::vector<std::string> args = commandLine(torPid);
        EXPECT_TRUE(hasPair(args, "-f", "-")) << ::testing::PrintToString(args);
        for (const std::string& arg : args) {
          for (const char* item : {"Bridge", "ClientTransportPlugin", "192.0.2.3", "stun:"}) {
            EXPECT_EQ(arg.find(item), std::string::npos) << arg;
          }
        }
        // The kernel names a process by its program's first 15 characters.
        for (std::int64_t child : childProcesses(torPid)) {
          sawLyrebird = sawLyrebird || commandName(child) == std::string("lyrebird");
        }
      });
  ASSERT_GT(route.seconds, 0);
  reportTime("helper start to ready through snowflake", route.seconds);
  EXPECT_TRUE(sawLyrebird) << "tor started no lyrebird";
  const std::set<TcpConnection> onlyToTheBroker = {{"lyrebird", broker}};
  EXPECT_EQ(describe(route.leaving), describe(onlyToTheBroker));
}

}  // namespace
}  // namespace velmora::testing
