// A bundle entry that another user owns, directly or behind a link, is
// refused at start; a bundle of links as the Debian package makes them
// reaches ready. Giving a file away takes root, as in CI.

#include <filesystem>
#include <fstream>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "fixture.h"
#include "script_lines.h"

namespace velmora::testing {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kNobody = 65534;

struct Foreign {
  const char* name;
  std::function<void(const Fixture&)> prepare;
  std::function<std::string(const Fixture&)> problem;  // after "unsafe Tor bundle <B>: "
};

class ForeignBundle : public ::testing::TestWithParam<Foreign> {};

TEST_P(ForeignBundle, IsRefusedAtStart) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a file away takes root";
  const Foreign& c = GetParam();
  Fixture fixture("foreign-bundle");
  fixture.installTor(lines({"record " + fixture.path("record"), "hang"}));
  c.prepare(fixture);
  HelperProcess helper(fixture.environment());
  helper.request(R"({"cmd":"start"})");
  EXPECT_EQ(helper.nextEvent(), R"({"event":"error","message":"unsafe Tor bundle )" +
                                    jsonText(utf8(fixture.bundleDir())) + ": " +
                                    jsonText(c.problem(fixture)) + R"("})");
  helper.closeInput();
  EXPECT_TRUE(helper.wait());
  EXPECT_FALSE(fs::exists(fixture.root() / "record"));
}

// The stand-in moved out of the bundle, and tor/tor a link to it.
void torBehindALink(const Fixture& fixture) {
  fs::create_directories(fixture.root() / "elsewhere");
  fs::rename(fixture.torPath(), fixture.root() / "elsewhere" / "tor");
  fs::create_symlink("../../elsewhere/tor", fixture.torPath());
}

INSTANTIATE_TEST_SUITE_P(
    Bundle, ForeignBundle,
    ::testing::Values(
        Foreign{"tor_given_away",
                [](const Fixture& f) {
                  (void)::chown(utf8(f.torPath()).c_str(), kNobody, static_cast<gid_t>(-1));
                },
                [](const Fixture&) { return std::string("tor/tor is owned by another user"); }},
        Foreign{"geoip_given_away",
                [](const Fixture& f) {
                  fs::create_directories(f.bundleDir() / "data");
                  std::ofstream(f.bundleDir() / "data" / "geoip") << "geoip\n";
                  (void)::chown(utf8(f.bundleDir() / "data" / "geoip").c_str(), kNobody,
                                static_cast<gid_t>(-1));
                },
                [](const Fixture&) { return std::string("data/geoip is owned by another user"); }},
        Foreign{"link_to_a_file_given_away",
                [](const Fixture& f) {
                  torBehindALink(f);
                  (void)::chown(f.path("elsewhere/tor").c_str(), kNobody, static_cast<gid_t>(-1));
                },
                [](const Fixture& f) {
                  return "tor/tor leads to " + f.path("elsewhere/tor") +
                         ", which is owned by another user";
                }},
        Foreign{
            "group_writable_tor",
            [](const Fixture& f) { ::chmod(utf8(f.torPath()).c_str(), 0775); },
            [](const Fixture&) { return std::string("tor/tor can be written by other users"); }}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(Bundle, ABundleOfLinksToFilesOfItsOwnerReachesReady) {
  Fixture fixture("linked-bundle");
  fixture.installTor(lines({"out " + bootstrapLine(100, "Done"), "hang"}));
  torBehindALink(fixture);
  fs::create_directories(fixture.bundleDir() / "data");
  std::ofstream(fixture.root() / "elsewhere" / "geoip") << "geoip\n";
  fs::create_symlink("../../elsewhere/geoip", fixture.bundleDir() / "data" / "geoip");
  HelperProcess helper(fixture.environment());
  helper.request(R"({"cmd":"start"})");
  EXPECT_TRUE(helper.nextEventStartingWith(R"({"event":"ready")"));
  helper.closeInput();
  EXPECT_TRUE(helper.wait());
}

}  // namespace
}  // namespace velmora::testing
