// `start` with bridges, a proxy and reachable ports: what reaches the Tor
// stand-in (its arguments and its standard input), what never reaches a
// command line, the log or a file, and the settings that are refused.

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "fixture.h"
#include "native_path.h"
#include "os_probe.h"
#include "script_lines.h"
#include "stand_in_record.h"
#include "tor_command_line.h"

namespace velmora::testing {
namespace {

const std::string kStarting = R"({"event":"progress","percent":0,"summary":"Starting Tor"})";
const std::string kCert = "c3VwZXJzZWNyZXRjZXJ0";
const std::string kBridge =
    "obfs4 192.0.2.1:443 0123456789ABCDEF0123456789ABCDEF01234567 cert=" + kCert + " iat-mode=0";
const std::string kPassword = "pa55(w)rd";
const std::string kStartWithSecrets =
    R"({"cmd":"start","bridges":[")" + kBridge +
    R"("],"proxy":"socks5://alice:pa55%28w)rd@192.0.2.5:1080","reachablePorts":[80,443]})";

void installTransports(const Fixture& fixture) {
  const auto dir = fixture.bundleDir() / "pluggable_transports";
  std::filesystem::create_directories(dir);
  std::ofstream(dir / ("lyrebird" + fixture.torPath().extension().string())) << "a transport\n";
}

// Every file under the folder, read whole.
std::string everyFileUnder(const std::filesystem::path& folder) {
  std::string all;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    all += content.str();
  }
  return all;
}

TEST(NetworkSettings, SecretsReachTorOnItsInputAndNowhereElse) {
  Fixture fixture("network");
  installTransports(fixture);
  fixture.installTor(lines({"stdin " + fixture.path("stdin"), "record " + fixture.path("record"),
                            "out " + bootstrapLine(1, "Connecting to pluggable transport"),
                            "out " + bootstrapLine(100, "Done"), "hang"}));
  HelperProcess helper(fixture.environment());
  helper.request(kStartWithSecrets);
  EXPECT_EQ(helper.nextEvent(), kStarting);
  EXPECT_EQ(helper.nextEvent(),
            R"({"event":"progress","percent":1,"summary":"Connecting to pluggable transport"})");
  EXPECT_EQ(helper.nextEvent(), R"({"event":"progress","percent":100,"summary":"Done"})");
  const auto ready = helper.nextEvent();
  ASSERT_TRUE(ready && ready->starts_with(R"({"event":"ready")")) << ready.value_or("none");

  const StandInRecord record = waitForRecord(fixture);
  ASSERT_EQ(record.args.size(), 27u + 4u);
  EXPECT_EQ(torFlagValue(record.args, "-f"), "-");
  const std::string transport =
      native("../pluggable_transports/lyrebird" + fixture.torPath().extension().string());
  const std::vector<std::string> network(record.args.begin() + 27, record.args.end());
  EXPECT_EQ(network,
            (std::vector<std::string>{"--Socks5Proxy", "192.0.2.5:1080", "--ReachableAddresses",
                                      "accept *:80,accept *:443,reject *:*"}));
  EXPECT_EQ(decodedTorrc(fixture.readFile("stdin")),
            "UseBridges 1\n"
            "ClientTransportPlugin obfs4 exec " +
                transport +
                "\n"
                "Bridge " +
                kBridge +
                "\n"
                "Socks5ProxyUsername alice\n"
                "Socks5ProxyPassword " +
                kPassword + "\n");
  for (const std::string& arg : record.args) {
    for (const std::string& secret : {kCert, std::string("192.0.2.1"), std::string("alice"),
                                      std::string("pa55"), std::string("Bridge")}) {
      EXPECT_EQ(arg.find(secret), std::string::npos) << arg;
    }
  }

  helper.request(R"({"cmd":"stop"})");
  EXPECT_EQ(helper.nextEvent(), R"({"event":"stopped"})");
  EXPECT_TRUE(eventually([&] { return processGone(record.pid); }));
  const std::string log = fixture.log();
  EXPECT_NE(log.find("network settings: 1 bridge (obfs4), proxy socks5 with credentials, "
                     "reachable ports 80,443"),
            std::string::npos)
      << log;
  const std::string stateFiles = everyFileUnder(fixture.stateDir());
  for (const std::string& secret : {kCert, std::string("alice"), std::string("pa55"), kPassword}) {
    EXPECT_EQ(stateFiles.find(secret), std::string::npos) << secret;
  }
}

TEST(NetworkSettings, WithoutCredentialsTorGetsTheNullDevice) {
  Fixture fixture("network-no-credentials");
  fixture.installTor(
      lines({"stdin " + fixture.path("stdin"), "record " + fixture.path("record"), "hang"}));
  HelperProcess helper(fixture.environment());
  helper.request(R"({"cmd":"start","proxy":"https://192.0.2.5:443"})");
  EXPECT_EQ(helper.nextEvent(), kStarting);
  const StandInRecord record = waitForRecord(fixture);
  ASSERT_EQ(record.args.size(), 29u);
  EXPECT_NE(torFlagValue(record.args, "-f"), "-");
  EXPECT_EQ(torFlagValue(record.args, "--HTTPSProxy"), "192.0.2.5:443");
  EXPECT_EQ(fixture.readFile("stdin"), "");
}

TEST(NetworkSettings, RefusedSettingsLaunchNothingAndLeaveARunningTorAlone) {
  Fixture fixture("network-refused");
  fixture.installTor(
      lines({"record " + fixture.path("record"), "out " + bootstrapLine(100, "Done"), "hang"}));
  HelperProcess helper(fixture.environment());
  // Settings of the wrong JSON type are refused like bad values; the helper goes on.
  expectReplies(
      helper,
      {{R"({"cmd":"start","bridges":["obfs4 192.0.2.1:443 0123 cert=x"]})",
        R"({"event":"error","message":"bridge 1: the fingerprint must be 40 hex digits"})"},
       {R"({"cmd":"start","proxy":{"url":"socks5://192.0.2.5:1"}})",
        R"({"event":"error","message":"proxy must be a string"})"},
       {R"({"cmd":"start","reachablePorts":[443,"80"]})",
        R"({"event":"error","message":"reachablePorts must be an array of numbers"})"},
       {R"({"cmd":"start","bridges":["snowflake 192.0.2.3:80"],"proxy":"http://192.0.2.5:1"})",
        R"({"event":"error","message":"proxy: the snowflake transport cannot work through http proxies"})"},
       {R"({"cmd":"status"})", kIdleStatus}});
  EXPECT_FALSE(std::filesystem::exists(fixture.root() / "record"));

  helper.request(R"({"cmd":"start","reachablePorts":[443]})");
  EXPECT_EQ(helper.nextEvent(), kStarting);
  EXPECT_EQ(helper.nextEvent(), R"({"event":"progress","percent":100,"summary":"Done"})");
  const auto ready = helper.nextEvent();
  ASSERT_TRUE(ready && ready->starts_with(R"({"event":"ready")")) << ready.value_or("none");
  const StandInRecord record = waitForRecord(fixture);
  expectReplies(
      helper,
      {{R"({"cmd":"start","reachablePorts":[443,443]})",
        R"({"event":"error","message":"reachablePorts 2: port 443 is listed twice"})"},
       {R"({"cmd":"start","reachablePorts":[80]})",
        R"({"event":"error","message":"Tor is already running with other bridge, proxy or port settings; send stop first"})"},
       {R"({"cmd":"start"})",
        R"({"event":"error","message":"Tor is already running with other bridge, proxy or port settings; send stop first"})"},
       {R"({"cmd":"START","REACHABLEPORTS":[443]})",
        R"({"event":"error","message":"unknown command: START"})"},
       {R"({"CMD":"start","REACHABLEPORTS":[443]})", *ready}});
  EXPECT_FALSE(processGone(record.pid));
  helper.request(R"({"cmd":"status"})");
  EXPECT_NE(helper.nextEvent().value_or("").find(R"("running":true)"), std::string::npos);
}

// As many bridges as are allowed, with items that quoting makes four times
// as long: Tor's input far exceeds what any pipe holds unread.
std::vector<std::string> bridgesFillingMoreThanAPipe() {
  std::vector<std::string> lines;
  for (int i = 1; i <= 40; ++i) {
    lines.push_back("obfs4 192.0.2." + std::to_string(i) +
                    ":443 0123456789ABCDEF0123456789ABCDEF01234567 cert=" + std::string(505, '-'));
  }
  return lines;
}

std::string startWithBridges(const std::vector<std::string>& lines) {
  std::string request = R"({"cmd":"start","bridges":[)";
  for (std::size_t i = 0; i < lines.size(); ++i) request += (i ? ",\"" : "\"") + lines[i] + "\"";
  return request + "]}";
}

TEST(NetworkSettings, AnInputLargerThanAPipeReachesTorWhole) {
  Fixture fixture("network-large-input");
  installTransports(fixture);
  fixture.installTor(lines({"stdin " + fixture.path("stdin"), "record " + fixture.path("record"),
                            "out " + bootstrapLine(100, "Done"), "hang"}));
  HelperProcess helper(fixture.environment());
  const std::vector<std::string> bridges = bridgesFillingMoreThanAPipe();
  helper.request(startWithBridges(bridges));
  EXPECT_EQ(helper.nextEvent(), kStarting);
  EXPECT_EQ(helper.nextEvent(), R"({"event":"progress","percent":100,"summary":"Done"})");
  const StandInRecord record = waitForRecord(fixture);
  const std::string input = fixture.readFile("stdin");
  EXPECT_GT(input.size(), 65536u * 1.25);
  std::string expected =
      "UseBridges 1\nClientTransportPlugin obfs4 exec " +
      native("../pluggable_transports/lyrebird" + fixture.torPath().extension().string()) + "\n";
  for (const std::string& line : bridges) expected += "Bridge " + line + "\n";
  EXPECT_EQ(decodedTorrc(input), expected);
  EXPECT_EQ(record.args.size(), 27u);
  EXPECT_EQ(torFlagValue(record.args, "-f"), "-");
  helper.closeInput();
  EXPECT_TRUE(helper.wait());
}

// The extension names a transport and holds no line: the bundle's built-in
// bridges of that transport reach Tor as any bridges do, and the log counts
// them without a line.
TEST(NetworkSettings, BuiltinBridgesOfANamedTransportReachTorOnItsInput) {
  Fixture fixture("network-builtin");
  installTransports(fixture);
  const std::string second =
      "obfs4 192.0.2.2:443 1123456789ABCDEF0123456789ABCDEF01234567 cert=" + kCert + " iat-mode=1";
  std::filesystem::create_directories(fixture.bundleDir() / "data");
  std::ofstream(fixture.bundleDir() / "data" / "builtin-bridges.txt")
      << "# taken for this test\n" << kBridge << "\nsnowflake 192.0.2.3:80 url=https://b.example/\n"
      << second << "\n";
  fixture.installTor(lines({"stdin " + fixture.path("stdin"), "record " + fixture.path("record"),
                            "out " + bootstrapLine(100, "Done"), "hang"}));
  HelperProcess helper(fixture.environment());
  helper.request(R"({"cmd":"start","builtinBridges":"obfs4"})");
  EXPECT_EQ(helper.nextEvent(), kStarting);
  EXPECT_EQ(helper.nextEvent(), R"({"event":"progress","percent":100,"summary":"Done"})");
  waitForRecord(fixture);
  EXPECT_EQ(decodedTorrc(fixture.readFile("stdin")),
            "UseBridges 1\nClientTransportPlugin obfs4 exec " +
                native("../pluggable_transports/lyrebird" + fixture.torPath().extension().string()) +
                "\nBridge " + kBridge + "\nBridge " + second + "\n");
  helper.closeInput();
  EXPECT_TRUE(helper.wait());
  const std::string log = fixture.log();
  EXPECT_NE(log.find("network settings: 2 bridges (obfs4)"), std::string::npos) << log;
  EXPECT_EQ(log.find(kCert), std::string::npos) << log;
}

// A Tor that never reads its input (it hangs first) still starts and is
// still stopped: only the thread that feeds the input waits for it.
TEST(NetworkSettings, ATorThatLeavesItsInputUnreadStartsAndStops) {
  Fixture fixture("network-unread-input");
  installTransports(fixture);
  fixture.installTor(lines({"record " + fixture.path("record"), "hang"}));
  HelperProcess helper(fixture.environment());
  helper.request(startWithBridges(bridgesFillingMoreThanAPipe()));
  EXPECT_EQ(helper.nextEvent(), kStarting);
  const StandInRecord record = waitForRecord(fixture);
  helper.request(R"({"cmd":"status"})");
  EXPECT_NE(helper.nextEvent().value_or("").find(R"("running":true)"), std::string::npos);
  helper.request(R"({"cmd":"stop"})");
  EXPECT_EQ(helper.nextEvent(), R"({"event":"stopped"})");
  EXPECT_TRUE(eventually([&] { return processGone(record.pid); }));
  helper.closeInput();
  EXPECT_TRUE(helper.wait());
}

TEST(NetworkSettings, AMissingTransportIsReportedAtOnce) {
  Fixture fixture("network-missing-transport");
  fixture.installTor(lines({"record " + fixture.path("record"), "hang"}));
  HelperProcess helper(fixture.environment());
  const std::string program = native(fixture.bundleDir() / "pluggable_transports" /
                                     ("lyrebird" + fixture.torPath().extension().string()));
  helper.request(R"({"cmd":"start","bridges":["snowflake 192.0.2.3:80 url=https://broker/"]})");
  EXPECT_EQ(
      helper.nextEvent(),
      R"({"event":"error","message":"The snowflake transport of the bridges is not installed for Velmora (missing )" +
          jsonText(program) + ").\"}");
  helper.request(R"({"cmd":"status"})");
  EXPECT_EQ(helper.nextEvent(), kIdleStatus);
  EXPECT_FALSE(std::filesystem::exists(fixture.root() / "record"));
}

}  // namespace
}  // namespace velmora::testing
