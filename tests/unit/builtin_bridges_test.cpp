// The bundle's built-in bridges: the lines of one transport, and a start
// that asks for them by name.

#include "tor/builtin_bridges.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "channel/request.h"
#include "platform/this_process.h"

namespace velmora {
namespace {

using Lines = std::vector<std::string>;

// Checks how built-in bridges get from a file's text into a start request. builtinBridgeLines
// picks one transport's lines out of a text, takenOn reads the date from its comments, and
// withBuiltinBridges swaps a request's builtinBridges member for the lines themselves. The fixture
// gives the last of these a real folder on disk, holding the bundle's file and, when a test writes
// one, a refreshed file. A test writes its files first and then calls resolve, which decodes a
// JSON request and passes on its network part.
const std::string kFile =
    "# taken somewhere on some day\n"
    "\n"
    "obfs4 192.0.2.1:443 0123456789ABCDEF0123456789ABCDEF01234567 cert=AAAA iat-mode=0\n"
    "  snowflake 192.0.2.3:80 2B280B23E1107BB62ABFC40DDCC8824814F80A72 url=https://b.example/  \r\n"
    "obfs4 192.0.2.2:443 1123456789ABCDEF0123456789ABCDEF01234567 cert=BBBB iat-mode=0\r\n"
    "#obfs4 192.0.2.9:443 commented out\n"
    "meek_lite 192.0.2.20:80 url=https://m.example front=f.example";

// The sample text mixes both line endings, surrounding blanks, a commented-out bridge and a last
// line without a newline. The expected lines are trimmed at both ends, and the "#obfs4" line is
// not among them.
TEST(BuiltinBridgeLines, TakesTheLinesOfOneTransportInTheFilesOrder) {
  const struct {
    std::string transport;
    Lines lines;
    // Stays empty for the transports that have lines.
    std::string error = "";
  } cases[] = {
      {"obfs4",
       Lines{"obfs4 192.0.2.1:443 0123456789ABCDEF0123456789ABCDEF01234567 cert=AAAA iat-mode=0",
             "obfs4 192.0.2.2:443 1123456789ABCDEF0123456789ABCDEF01234567 cert=BBBB iat-mode=0"}},
      {"snowflake",
       Lines{"snowflake 192.0.2.3:80 2B280B23E1107BB62ABFC40DDCC8824814F80A72 url=https://b.example/"}},
      {"meek_lite", Lines{"meek_lite 192.0.2.20:80 url=https://m.example front=f.example"}},
      {"webtunnel", {}, "there are no built-in webtunnel bridges"},
      {"obfs", {}, "there are no built-in obfs bridges"},
      {"", {}, "there are no built-in  bridges"},
  };
  for (const auto& c : cases) {
    // The transport must match a line's whole first word: "obfs" finds nothing although two lines
    // begin with "obfs4". An empty name fails too, which leaves two spaces in its message.
    const auto lines = builtinBridgeLines(kFile, c.transport);
    EXPECT_EQ(lines.value_or(Lines{}), c.lines) << c.transport;
    EXPECT_EQ(lines ? "" : lines.error().message(), c.error) << c.transport;
  }
}

// Gives each test a fresh bundle folder with an empty data folder inside, and removes it
// afterwards.
class WithBuiltinBridges : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time out of each other's folder.
    bundle_ = std::filesystem::temp_directory_path() /
              ("velmora-builtin-" + std::to_string(platform::currentProcessId()));
    // Clears what a run that never reached TearDown may have left under the same process id.
    std::filesystem::remove_all(bundle_);
    std::filesystem::create_directories(bundle_ / "data");
  }
  void TearDown() override { std::filesystem::remove_all(bundle_); }

  std::filesystem::path file() const { return bundle_ / "data" / "builtin-bridges.txt"; }
  // Binary mode keeps the line endings as given on platforms that would translate them. The
  // temporary stream closes at the end of the statement, so the text is on disk before resolve
  // reads it.
  void writeFile(const std::string& text) { std::ofstream(file(), std::ios::binary) << text; }
  // The body must decode as a whole. A member of the wrong type, such as an array for
  // builtinBridges, still gets through decodeRequest, and its error comes from withBuiltinBridges.
  Result<NetworkRequest> resolve(const std::string& body) {
    const auto request = decodeRequest(body);
    EXPECT_TRUE(request) << body;
    return withBuiltinBridges(request->network, {.bundle = bundle_.string(), .refreshed = refreshed().string()});
  }
  // As a refresh leaves it in the state folder; here beside the bundle's data.
  std::filesystem::path refreshed() const { return bundle_ / "refreshed.txt"; }

  std::filesystem::path bundle_;
};

TEST_F(WithBuiltinBridges, NamingATransportGivesItsLinesAsTheBridges) {
  writeFile(kFile);
  const auto resolved = resolve(R"({"cmd":"start","builtinBridges":"meek_lite"})");
  ASSERT_TRUE(resolved) << resolved.error().message();
  // The member is an optional holding a Result: the first test is that it is given, the second
  // that it holds a list and no error. The double dereference below needs both.
  ASSERT_TRUE(resolved->bridges && *resolved->bridges);
  EXPECT_EQ(**resolved->bridges,
            Lines{"meek_lite 192.0.2.20:80 url=https://m.example front=f.example"});
  // The name is cleared once its lines are in place, so the resolved request carries one source of
  // bridges.
  EXPECT_FALSE(resolved->builtinBridges.has_value());
  // Without the member nothing is read.
  std::filesystem::remove(file());
  const auto untouched = resolve(R"({"cmd":"start","bridges":["192.0.2.1:1"]})");
  ASSERT_TRUE(untouched);
  ASSERT_TRUE(untouched->bridges && *untouched->bridges);
  EXPECT_EQ(**untouched->bridges, Lines{"192.0.2.1:1"});
}

TEST_F(WithBuiltinBridges, RefusesWhatCannotBeUsed) {
  writeFile(kFile);
  // The message names the full path, which depends on the process id, so it is put together here.
  const std::string missing = "The built-in bridges are not installed for Velmora (missing " +
                              file().string() + ").";
  // The conflict is reported even when bridges is 7: that both members are given counts before the
  // type of bridges does.
  const struct {
    const char* body;
    std::string error;
  } cases[] = {
      {R"({"cmd":"start","builtinBridges":["obfs4"]})", "builtinBridges must be a string"},
      {R"({"cmd":"start","builtinBridges":"obfs4","bridges":["192.0.2.1:1"]})",
       "give either bridges or builtinBridges"},
      {R"({"cmd":"start","builtinBridges":"obfs4","bridges":7})",
       "give either bridges or builtinBridges"},
      {R"({"cmd":"start","builtinBridges":"webtunnel"})", "there are no built-in webtunnel bridges"},
  };
  for (const auto& c : cases) {
    const auto resolved = resolve(c.body);
    // An unexpected success turns into "" and so fails against the expected error.
    EXPECT_EQ(resolved ? "" : resolved.error().message(), c.error) << c.body;
  }
  // An empty bridges array counts as not given.
  EXPECT_TRUE(resolve(R"({"cmd":"start","builtinBridges":"obfs4","bridges":[]})"));

  // Comes after the table, whose webtunnel case needs a file to search.
  std::filesystem::remove(file());
  const auto gone = resolve(R"({"cmd":"start","builtinBridges":"obfs4"})");
  EXPECT_EQ(gone ? "" : gone.error().message(), missing);
}

TEST(TakenOn, ReadsTheDateOfTheFilesComments) {
  // The date may stand in the middle of a comment with more text after it.
  EXPECT_EQ(takenOn("# Built-in bridges. Taken on 2027-01-03 from somewhere.\nobfs4 x\n"), "2027-01-03");
  EXPECT_EQ(takenOn("# no date\n#   Taken on 2026-12-31.\n"), "2026-12-31");
  EXPECT_EQ(takenOn("obfs4 Taken on 2027-01-03\n"), std::nullopt);  // not a comment
  // Month and day need two digits each.
  EXPECT_EQ(takenOn("# Taken on 2027-1-3\n"), std::nullopt);
  EXPECT_EQ(takenOn(""), std::nullopt);
}

TEST_F(WithBuiltinBridges, ARefreshedFileNoOlderThanTheBundlesIsPreferredForItsTransports) {
  // The two obfs4 lines differ in address, so the one returned tells which file it came from.
  const std::string bundleLine = "obfs4 192.0.2.1:443 0123456789ABCDEF0123456789ABCDEF01234567 cert=AAAA iat-mode=0";
  const std::string newLine = "obfs4 198.51.100.7:443 2123456789ABCDEF0123456789ABCDEF01234567 cert=CCCC iat-mode=0";
  // The bundle's date is the mark to beat: 2027-01-03 again or 2027-02-10 wins, 2026-12-30 loses,
  // and so does a refreshed file without a date. The meek_lite line is only here, for the case
  // where a newer refreshed file has none.
  writeFile("# Taken on 2027-01-03 from the shipped list.\n" + bundleLine +
            "\nmeek_lite 192.0.2.20:80 url=https://m.example front=f.example\n");
  const struct {
    std::string refreshed;  // "" for no file
    std::string transport;
    std::string line;
  } cases[] = {
      {"", "obfs4", bundleLine},
      {"# Taken on 2027-01-03.\n" + newLine + "\n", "obfs4", newLine},
      {"# Taken on 2027-02-10.\n" + newLine + "\n", "obfs4", newLine},
      {"# Taken on 2026-12-30.\n" + newLine + "\n", "obfs4", bundleLine},  // older than the bundle's
      {newLine + "\n", "obfs4", bundleLine},                               // undated
      {"# Taken on 2027-02-10.\n" + newLine + "\n", "meek_lite",            // none of that transport
       "meek_lite 192.0.2.20:80 url=https://m.example front=f.example"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.refreshed + " / " + c.transport);
    // Drops the file of the case before. Removing a file that is not there is no error.
    std::filesystem::remove(refreshed());
    if (!c.refreshed.empty()) std::ofstream(refreshed(), std::ios::binary) << c.refreshed;
    const auto resolved = resolve(R"({"cmd":"start","builtinBridges":")" + c.transport + R"("})");
    ASSERT_TRUE(resolved) << resolved.error().message();
    ASSERT_TRUE(resolved->bridges && *resolved->bridges);
    EXPECT_EQ(**resolved->bridges, Lines{c.line});
  }
}

}  // namespace
}  // namespace velmora
