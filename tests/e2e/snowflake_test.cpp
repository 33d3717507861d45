// A snowflake bridge cannot carry traffic offline (no broker or server is
// packaged, and the client drops loopback candidates). What can be shown: the
// helper hands the line to Debian's tor on its input, not its command line,
// with the bundle's lyrebird as the transport, and tor starts that
// program. The line's broker and STUN
// server are closed loopback ports, so nothing tries to leave the machine.

#include <gtest/gtest.h>

#include <fstream>

#include "log_lines.h"
#include "os_probe.h"
#include "real_tor.h"
#include "tcp_connections.h"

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

TEST(RealTor, HandsASnowflakeLineToTorWithTheBundlesSnowflakeClient) {
  Fixture fixture("e2e-snowflake");
  ASSERT_TRUE(makeUnreachableBundle(utf8(fixture.bundleDir())));
  const std::string line =
      "snowflake 192.0.2.3:80 2B280B23E1107BB62ABFC40DDCC8824814F80A72 "
      "fingerprint=2B280B23E1107BB62ABFC40DDCC8824814F80A72 url=http://127.0.0.1:1/ "
      "ice=stun:127.0.0.1:1";
  HelperProcess helper(realTorEnvironment(fixture));
  ConnectionWatch watch(helper.process().pid());

  helper.request(R"({"cmd":"start","bridges":[")" + line + R"("]})");
  ASSERT_EQ(helper.nextEvent(), R"({"event":"progress","percent":0,"summary":"Starting Tor"})")
      << fixture.log();
  std::int64_t torPid = 0;
  ASSERT_TRUE(eventually([&] { return (torPid = lastTorPid(logMessages(fixture.log()))) > 0; }));
  // Tor's arguments appear a moment after the helper sees the exec succeed:
  // the kernel closes the exec-error pipe before it lays out the new command line.
  std::vector<std::string> args;
  ASSERT_TRUE(eventually([&] { return !(args = commandLine(torPid)).empty(); }));
  // The line and its transport reach Tor on its input, never on a command line.
  EXPECT_TRUE(hasPair(args, "-f", "-")) << ::testing::PrintToString(args);
  for (const std::string& arg : args) {
    for (const char* item : {"Bridge", "ClientTransportPlugin", "192.0.2.3", "stun:"}) {
      EXPECT_EQ(arg.find(item), std::string::npos) << arg;
    }
  }

  // Tor runs the transport: the kernel names it by its first 15 characters.
  EXPECT_TRUE(eventually([&] {
    for (std::int64_t child : childProcesses(torPid)) {
      if (commandName(child) == std::string("lyrebird")) return true;
    }
    return false;
  })) << "tor started no lyrebird";

  helper.request(R"({"cmd":"stop"})");
  EXPECT_EQ(helper.nextEventStartingWith(R"({"event":"stopped")"), R"({"event":"stopped"})");
  helper.closeInput();
  EXPECT_TRUE(helper.wait());
  EXPECT_TRUE(eventually([&] { return processGone(torPid); }));
  EXPECT_EQ(describe(watch.seen()), describe({})) << "a connection left tor's processes";
}

}  // namespace
}  // namespace velmora::testing
