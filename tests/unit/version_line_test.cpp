/*
 * Checks how the version is picked out of Tor's output. The version is the run of characters after
 * the exact text "Tor version ", and something must follow that run. One period at its end is
 * dropped. A table covers the matching rules, and a separate test covers where the result points.
 */
#include "tor/version_line.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace velmora {
namespace {

struct VersionCase {
  std::string_view name;
  std::string_view output;
  std::optional<std::string_view> version;  // nullopt: no match
};

// In "1.2.3.4..\n" the run ends at the line feed and loses one period, leaving "1.2.3.4.". A lone
// period stays, since a version needs at least one character. A vertical tab does not end the run.
constexpr VersionCase kCases[] = {
    {"period and line feed", "Tor version 1.2.3.4.\n", "1.2.3.4"},
    {"note in parentheses", "Tor version 0.4.9.3 (git-abc).\n", "0.4.9.3"},
    {"space and more text", "Tor version 0.4.8.10 running on Linux\n", "0.4.8.10"},
    {"two periods", "Tor version 1.2.3.4..\n", "1.2.3.4."},
    {"lone period", "Tor version .\n", "."},
    {"tab after version", "Tor version 0.4.8.10\tx", "0.4.8.10"},
    {"carriage return line feed", "Tor version 0.4.8.10.\r\n", "0.4.8.10"},
    {"at the very end", "Tor version 0.4.8.10", std::nullopt},
    {"at the very end with period", "Tor version 0.4.8.10.", std::nullopt},
    {"lowercase literal", "tor version 0.4.8.10.\n", std::nullopt},
    {"tab after literal", "Tor version\t0.4.8.10.\n", std::nullopt},
    {"two spaces before version", "Tor version  0.4.8.10.\n", std::nullopt},
    {"two spaces, then a later match", "Tor version  x\nTor version 0.4.8.10.\n", "0.4.8.10"},
    {"on a later line",
     "Dec 15 18:00:00.000 [notice] Tor 0.4.8.10 opening log file.\n"
     "Tor version 0.4.8.10.\n"
     "This build of Tor is covered by the GNU General Public License\n",
     "0.4.8.10"},
    {"non-ASCII and vertical tab", "Tor version 0.4.\xe9\xff\v1.\n", "0.4.\xe9\xff\v1"},
    {"second literal inside the version", "Tor version xTor version 1.2 ", "xTor"},
    {"empty output", "", std::nullopt},
};

TEST(MatchTorVersion, Table) {
  for (const VersionCase& c : kCases) {
    SCOPED_TRACE(std::string(c.name));
    EXPECT_EQ(matchTorVersion(c.output), c.version);
  }
}

// The result is a view into the caller's string, so it is valid only while that string lives
// unchanged.
TEST(MatchTorVersion, ResultPointsIntoOutput) {
  const std::string output = "Tor version 0.4.8.10.\n";
  const std::optional<std::string_view> got = matchTorVersion(output);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->data(), output.data() + output.find("0.4"));
}

}  // namespace
}  // namespace velmora
