#include "tor/bootstrap_line.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmora {
namespace {

struct BootstrapCase {
  std::string_view name;
  std::string_view line;
  std::optional<std::int64_t> percent;  // nullopt: no match
  std::string_view summary;
};

constexpr BootstrapCase kCases[] = {
    {"log line", "Dec 15 18:00:01.000 [notice] Bootstrapped 5% (conn): Connecting to a relay", 5,
     "Connecting to a relay"},
    {"done", "Bootstrapped 100% (done): Done", 100, "Done"},
    {"no note", "Bootstrapped 45%: Asking for relay descriptors", 45,
     "Asking for relay descriptors"},
    {"zero", "Bootstrapped 0% (starting): Starting", 0, "Starting"},
    {"leading zeros", "Bootstrapped 007% (x): y", 7, "y"},
    {"four digits", "Bootstrapped 1000% (done): Done", std::nullopt, ""},
    {"no digits", "Bootstrapped %: Done", std::nullopt, ""},
    {"no percent sign", "Bootstrapped 10 (conn): Connecting", std::nullopt, ""},
    {"no colon", "Bootstrapped 50% (conn) Connecting", std::nullopt, ""},
    {"empty summary", "Bootstrapped 50%:", 50, ""},
    {"only white space after colon", "Bootstrapped 50%: \t ", 50, ""},
    {"white space after colon skipped", "Bootstrapped 50%: \t\r\f text", 50, "text"},
    {"vertical tab kept", "Bootstrapped 50%:\vtext", 50, "\vtext"},
    {"later colons and trailing space kept", "Bootstrapped 5% (a): b: c ", 5, "b: c "},
    {"lowercase literal", "bootstrapped 10%: a", std::nullopt, ""},
    {"two spaces before number", "Bootstrapped  10%: a", std::nullopt, ""},
    {"later occurrence after a failed one", "Bootstrapped 1234%: no Bootstrapped 12%: yes", 12,
     "yes"},
    {"leftmost occurrence wins", "Bootstrapped 5% Bootstrapped 6%: x", 5, "x"},
    {"line feed inside the white space", "Bootstrapped 5%: \n x", 5, "x"},
    {"line feed inside the summary", "Bootstrapped 5%: x\ny", std::nullopt, ""},
    {"line feed before the colon", "Bootstrapped 5%\n: x", 5, "x"},
    {"non-ASCII bytes", "\xff Bootstrapped 9% (\xe9): \xe9t\xe9", 9, "\xe9t\xe9"},
    {"empty line", "", std::nullopt, ""},
};

TEST(MatchBootstrapLine, Table) {
  for (const BootstrapCase& c : kCases) {
    SCOPED_TRACE(std::string(c.name));
    const std::optional<BootstrapProgress> got = matchBootstrapLine(c.line);
    ASSERT_EQ(got.has_value(), c.percent.has_value());
    if (got) {
      EXPECT_EQ(got->percent, *c.percent);
      EXPECT_EQ(got->summary, c.summary);
    }
  }
}

TEST(MatchBootstrapLine, SummaryIsTheTailOfTheLine) {
  const std::string line = "Bootstrapped 75% (enough_dirinfo): Loaded enough";
  const std::optional<BootstrapProgress> got = matchBootstrapLine(line);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->summary.data(), line.data() + line.find("Loaded"));
  EXPECT_EQ(got->summary.data() + got->summary.size(), line.data() + line.size());
}

}  // namespace
}  // namespace velmora
