// Compares both matchers with RE2, used as a byte-based, leftmost-first oracle.
#include "tor/bootstrap_line.h"
#include "tor/version_line.h"

#include "base/text.h"
#include "re2_oracle.h"

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {
namespace {

constexpr std::size_t kMaxLineLength = 65535;

std::string escaped(std::string_view text) {
  constexpr std::size_t kShown = 300;
  std::string out;
  for (const char c : text.substr(0, kShown)) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7f && c != '\\') {
      out += c;
    } else {
      out += "\\x";
      out += kHexDigits[byte >> 4];
      out += kHexDigits[byte & 0xf];
    }
  }
  if (text.size() > kShown) {
    out += "...(" + std::to_string(text.size()) + " bytes)";
  }
  return out;
}

// Offset of `part` inside `text`, so groups are compared by position and not only by content.
std::ptrdiff_t offsetIn(std::string_view text, std::string_view part) {
  return part.data() - text.data();
}

class Oracles {
 public:
  Oracles() = default;

  testing::AssertionResult sameBootstrap(std::string_view line) const {
    std::array<re2::StringPiece, 3> groups;
    const bool expected = bootstrap_.Match(line, 0, line.size(), RE2::UNANCHORED, groups.data(),
                                           static_cast<int>(groups.size()));
    const std::optional<BootstrapProgress> got = matchBootstrapLine(line);
    if (expected != got.has_value()) {
      return testing::AssertionFailure() << "RE2 match " << expected << ", ours " << got.has_value()
                                         << " for \"" << escaped(line) << '"';
    }
    if (!got) {
      return testing::AssertionSuccess();
    }
    std::int64_t percent = 0;
    for (const char digit : std::string_view(groups[1])) {
      percent = percent * 10 + (digit - '0');
    }
    const std::string_view summary = groups[2];
    if (percent != got->percent || summary.size() != got->summary.size() ||
        offsetIn(line, summary) != offsetIn(line, got->summary)) {
      return testing::AssertionFailure()
             << "RE2 " << percent << " \"" << escaped(summary) << "\", ours " << got->percent
             << " \"" << escaped(got->summary) << "\" for \"" << escaped(line) << '"';
    }
    return testing::AssertionSuccess();
  }

  testing::AssertionResult sameVersion(std::string_view output) const {
    std::array<re2::StringPiece, 2> groups;
    const bool expected = version_.Match(output, 0, output.size(), RE2::UNANCHORED, groups.data(),
                                         static_cast<int>(groups.size()));
    const std::optional<std::string_view> got = matchTorVersion(output);
    if (expected != got.has_value()) {
      return testing::AssertionFailure() << "RE2 match " << expected << ", ours " << got.has_value()
                                         << " for \"" << escaped(output) << '"';
    }
    if (!got) {
      return testing::AssertionSuccess();
    }
    const std::string_view version = groups[1];
    if (version.size() != got->size() || offsetIn(output, version) != offsetIn(output, *got)) {
      return testing::AssertionFailure() << "RE2 \"" << escaped(version) << "\", ours \""
                                         << escaped(*got) << "\" for \"" << escaped(output) << '"';
    }
    return testing::AssertionSuccess();
  }

  bool bootstrapMatches(std::string_view line) const { return RE2::PartialMatch(line, bootstrap_); }

  bool versionMatches(std::string_view output) const { return RE2::PartialMatch(output, version_); }

  bool ok() const { return bootstrap_.ok() && version_.ok(); }

 private:
  RE2 bootstrap_{fuzz::kBootstrapPattern, fuzz::oracleOptions()};
  RE2 version_{fuzz::kVersionPattern, fuzz::oracleOptions()};
};

// The pieces of Tor's progress report in order, the right one first and
// near misses after it, so that random lines reach every step of the match.
constexpr std::array<std::array<std::string_view, 3>, 11> kReportPieces = {{
    {"Jan", "jAn", "Ja"},
    {" 02", " 2", "  02"},
    {" 23:08", " 23.08", " 2:08"},
    {":21", ":2", ": 21"},
    {".000", ".00", ",000"},
    {" [notice] ", " [warn] ", " [notice]  "},
    {"Bootstrapped ", "bootstrapped ", "Bootstrapped  "},
    {"5", "100", "1000"},
    {"% (", "%(", "% ( "},
    {"conn", "enough_dirinfo", "Conn"},
    {"): ", "):", ") : "},
}};

// A report (most pieces right) or nothing, then random tokens.
std::string randomLine(std::mt19937& random) {
  // Longer tokens make matches frequent enough; single bytes make the corner cases.
  static constexpr std::array<std::string_view, 27> kTokens = {"Bootstrapped ",
                                                               "Bootstrapped 1",
                                                               "Bootstrapped 10%",
                                                               "Tor version ",
                                                               "Tor version 1.2",
                                                               "0",
                                                               "1",
                                                               "7",
                                                               "%",
                                                               ":",
                                                               ":",
                                                               " ",
                                                               "\t",
                                                               "\r",
                                                               "\n",
                                                               "\f",
                                                               "\v",
                                                               ".",
                                                               ".",
                                                               "x",
                                                               "(",
                                                               ")",
                                                               "\xff",
                                                               "1.2.",
                                                               "%:",
                                                               "% (x)",
                                                               ": "};
  std::uniform_int_distribution<std::size_t> tokenCount(0, 16);
  std::uniform_int_distribution<std::size_t> token(0, kTokens.size() - 1);
  std::uniform_int_distribution<int> eighth(0, 7);
  std::uniform_int_distribution<std::size_t> miss(1, 2);
  std::string line;
  if (eighth(random) < 4) {
    for (const auto& variants : kReportPieces) {
      line += variants[eighth(random) == 0 ? miss(random) : 0];
    }
  }
  for (std::size_t n = tokenCount(random); n > 0; --n) {
    line += kTokens[token(random)];
  }
  return line;
}

// `unit` repeated (the last copy possibly cut) and then `suffix`, kMaxLineLength bytes in all.
std::string longLine(std::string_view unit, std::string_view suffix = "") {
  std::string line;
  line.reserve(kMaxLineLength);
  while (line.size() + suffix.size() < kMaxLineLength) {
    line += unit.substr(0, kMaxLineLength - suffix.size() - line.size());
  }
  line += suffix;
  return line;
}

TEST(MatchersAgainstRe2, RandomLines) {
  const Oracles oracles;
  ASSERT_TRUE(oracles.ok());
  std::mt19937 random(20240615);
  constexpr int kLines = 60000;
  int bootstrapMatches = 0;
  int versionMatches = 0;
  for (int i = 0; i < kLines; ++i) {
    const std::string line = randomLine(random);
    ASSERT_TRUE(oracles.sameBootstrap(line));
    ASSERT_TRUE(oracles.sameVersion(line));
    bootstrapMatches += oracles.bootstrapMatches(line) ? 1 : 0;
    versionMatches += oracles.versionMatches(line) ? 1 : 0;
  }
  // The generated lines must exercise both outcomes of both matchers.
  EXPECT_GT(bootstrapMatches, kLines / 50);
  EXPECT_LT(bootstrapMatches, kLines - kLines / 50);
  EXPECT_GT(versionMatches, kLines / 50);
  EXPECT_LT(versionMatches, kLines - kLines / 50);
}

TEST(MatchersAgainstRe2, LongAdversarialLines) {
  const Oracles oracles;
  ASSERT_TRUE(oracles.ok());
  const std::string head = "Jan 02 23:08:21.000 [notice] ";
  const std::string report = head + "Bootstrapped 100% (done): ";
  const std::vector<std::string> lines = {
      report + longLine("s").substr(report.size()),
      report + longLine("s", "\n").substr(report.size()),
      report + longLine("Bootstrapped 1%").substr(report.size()),
      head + "Bootstrapped 5% (" + longLine("a_").substr(head.size() + 17),
      head + "Bootstrapped 5% (" + longLine("a_", "): x").substr(head.size() + 17),
      head + longLine("Bootstrapped ").substr(head.size()),
      longLine("Jan 02 23:08:21.000 [notice] "),
      longLine("Jan 02 23:08:21.000 [warn] Bootstrapped 100% (done): Done "),
      longLine("x", report + "Done"),
      longLine("Bootstrapped 1%"),
      longLine("Bootstrapped 1%", ": done"),
      longLine(":", "Bootstrapped 3%: last"),
      longLine("Tor version  "),
      longLine("Tor version  ", "Tor version 1.2.\n"),
      longLine("Tor version\v"),
      longLine("Tor version "),
      longLine("."),
      "Tor version " + longLine("x"),
      "Tor version " + longLine("."),
      longLine("Tor version ", "Bootstrapped 100%: Done"),
  };
  for (const std::string& line : lines) {
    ASSERT_TRUE(oracles.sameBootstrap(line));
    ASSERT_TRUE(oracles.sameVersion(line));
  }
}

}  // namespace
}  // namespace velmora
