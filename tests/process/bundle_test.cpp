// A Tor bundle that other users could change: neither Tor, nor a transport,
// nor `tor --version` is run from it.

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "fixture.h"
#include "log_lines.h"
#include "native_path.h"
#include "os_probe.h"
#include "script_lines.h"

namespace velmora::testing {
namespace {

namespace fs = std::filesystem;

// Each test builds a bundle around a Tor double, lets everyone write to one entry, and expects the
// helper to refuse it by naming that entry. The double's script has a `record` line with a path,
// and that file must still be absent once the helper has exited, which shows that the double did
// not run. A refused start is answered with an error, while a refused version request still gets
// its normal reply, with Tor's version empty and the reason in the log.
const std::string kBuiltinLine =
    "obfs4 192.0.2.1:443 0123456789ABCDEF0123456789ABCDEF01234567 cert=c iat-mode=0";

struct Writable {
  const char* name;
  std::string entry;  // inside the bundle, made writable by everyone; "" for the bundle
  std::string start;  // the request
};

// Gives lyrebird the same suffix as the Tor program; empty where programs carry none.
std::string exe(const Fixture& fixture) { return fixture.torPath().extension().string(); }

class WritableBundle : public ::testing::TestWithParam<Writable> {};

TEST_P(WritableBundle, IsRefusedBeforeAnythingInItRuns) {
  const Writable& c = GetParam();
  Fixture fixture("writable-bundle");
  fixture.installTor(lines({"record " + fixture.path("record"), "hang"}));
  fs::create_directories(fixture.bundleDir() / "data");
  fs::create_directories(fixture.bundleDir() / "pluggable_transports");
  std::ofstream(fixture.bundleDir() / "data" / "geoip") << "geoip\n";
  std::ofstream(fixture.bundleDir() / "data" / "builtin-bridges.txt") << kBuiltinLine << "\n";
  std::ofstream(fixture.bundleDir() / "pluggable_transports" / ("lyrebird" + exe(fixture)))
      << "a transport\n";
  // Appending an empty path would leave a trailing separator, so the bundle's own case uses the
  // folder path unchanged.
  const fs::path entry = c.entry.empty() ? fixture.bundleDir() : fixture.bundleDir() / c.entry;
  // The entry must exist by now, and the helper must not have started yet.
  ASSERT_TRUE(letEveryoneWrite(utf8(entry)));

  HelperProcess helper(fixture.environment());
  helper.request(c.start);
  // For "data/geoip" the message names that path with the platform's separators; for the bundle
  // itself it reads "it can be written by other users".
  const std::string what = c.entry.empty() ? "it" : native(c.entry);
  EXPECT_EQ(helper.nextEvent(), R"({"event":"error","message":"unsafe Tor bundle )" +
                                    jsonText(native(fixture.bundleDir())) + ": " + jsonText(what) +
                                    R"( can be written by other users"})");
  helper.request(R"({"cmd":"status"})");
  EXPECT_EQ(helper.nextEvent(), kIdleStatus);
  helper.closeInput();
  EXPECT_TRUE(helper.wait());
  // Checked after the helper has exited, so a late start of Tor cannot slip past.
  EXPECT_FALSE(fs::exists(fixture.root() / "record"));
}

const std::string kStart = R"({"cmd":"start"})";
const std::string kBuiltinStart = R"({"cmd":"start","builtinBridges":"obfs4"})";
// The bridge comes in the request itself, so this case does not ask for the built-in list.
const std::string kObfs4Start =
    R"({"cmd":"start","bridges":["obfs4 192.0.2.1:443 0123456789ABCDEF0123456789ABCDEF01234567 cert=c iat-mode=0"]})";

// Each entry is paired with a request that involves it: the built-in list with a built-in start,
// the transport with an obfs4 bridge.
INSTANTIATE_TEST_SUITE_P(
    Bundle, WritableBundle,
    ::testing::Values(
        Writable{"bundle", "", kStart}, Writable{"tor_folder", "tor", kStart},
        Writable{"tor", "tor/tor" + fs::path(VELMORA_TORDOUBLE_PATH).extension().string(), kStart},
        Writable{"geoip", "data/geoip", kStart},
        Writable{"builtin_bridges", "data/builtin-bridges.txt", kBuiltinStart},
        Writable{"transport",
                 "pluggable_transports/lyrebird" +
                     fs::path(VELMORA_TORDOUBLE_PATH).extension().string(),
                 kObfs4Start}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(Bundle, TheVersionOfATorOthersCanChangeIsNotAskedFor) {
  Fixture fixture("writable-version");
  fixture.installTor(
      lines({"hang", "[version]", "record " + fixture.path("record"), "out Tor version 0.4.9.3."}));
  ASSERT_TRUE(letEveryoneWrite(utf8(fixture.torPath())));
  HelperProcess helper(fixture.environment());
  helper.request(R"({"cmd":"version"})");
  EXPECT_EQ(helper.nextEvent(), R"({"event":"version","tor":"","version":"1.0.0"})");
  helper.closeInput();
  EXPECT_TRUE(helper.wait());
  const std::string refused =
      "tor --version not run: unsafe Tor bundle " + native(fixture.bundleDir()) + ": " +
      native(fs::path("tor") / fixture.torPath().filename()) + " can be written by other users";
  // Whole messages are compared, so a second refusal or a differently worded one fails.
  const auto messages = logMessages(fixture.log());
  EXPECT_EQ(std::count(messages.begin(), messages.end(), refused), 1) << fixture.log();
  EXPECT_FALSE(fs::exists(fixture.root() / "record"));
}

}  // namespace
}  // namespace velmora::testing
