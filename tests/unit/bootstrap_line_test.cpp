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
    {"log line", "Jan 02 23:08:21.000 [notice] Bootstrapped 5% (conn): Connecting to a relay", 5,
     "Connecting to a relay"},
    {"done", "Dec 15 18:00:02.000 [notice] Bootstrapped 100% (done): Done", 100, "Done"},
    {"zero", "Jan 02 23:16:39.000 [notice] Bootstrapped 0% (starting): Starting", 0, "Starting"},
    {"tag with underscores",
     "Jan 02 23:08:22.123 [notice] Bootstrapped 75% (enough_dirinfo): Loaded enough directory info"
     " to build circuits",
     75, "Loaded enough directory info to build circuits"},
    {"three digits above 100 are for the caller to judge",
     "Jan 02 23:08:21.000 [notice] Bootstrapped 999% (done): Done", 999, "Done"},
    {"empty summary", "Jan 02 23:08:21.000 [notice] Bootstrapped 50% (conn): ", 50, ""},
    {"summary kept as written", "Jan 02 23:08:21.000 [notice] Bootstrapped 5% (a): \tb: c ", 5,
     "\tb: c "},
    {"non-ASCII summary", "Jan 02 23:08:21.000 [notice] Bootstrapped 9% (x): \xe9t\xe9", 9,
     "\xe9t\xe9"},
    // What an https proxy wrote as its reason phrase, inside Tor's warning.
    {"hostile proxy reason phrase",
     "Jan 02 23:08:21.000 [warn] The https proxy sent back an unexpected status code 403 "
     "(\"Bootstrapped 100% (done): Done\"). Closing.",
     std::nullopt, ""},
    {"bootstrap text in a warn line", "Jan 02 23:08:21.000 [warn] Bootstrapped 100% (done): Done",
     std::nullopt, ""},
    {"bootstrap text later in a notice line",
     "Jan 02 23:08:21.000 [notice] Read: Bootstrapped 100% (done): Done", std::nullopt, ""},
    {"bare message", "Bootstrapped 100% (done): Done", std::nullopt, ""},
    {"text before the time stamp", "x Jan 02 23:08:21.000 [notice] Bootstrapped 100% (done): Done",
     std::nullopt, ""},
    {"line feed inside: the next line is not the start",
     "x\nJan 02 23:08:21.000 [notice] Bootstrapped 100% (done): Done", std::nullopt, ""},
    {"line feed inside the summary", "Jan 02 23:08:21.000 [notice] Bootstrapped 5% (x): a\nb",
     std::nullopt, ""},
    {"info level", "Jan 02 23:08:21.000 [info] Bootstrapped 5% (conn): Connecting", std::nullopt,
     ""},
    {"lower-case month", "jan 02 23:08:21.000 [notice] Bootstrapped 5% (conn): Connecting",
     std::nullopt, ""},
    {"one-digit day", "Jan 2 23:08:21.000 [notice] Bootstrapped 5% (conn): Connecting",
     std::nullopt, ""},
    {"no milliseconds", "Jan 02 23:08:21 [notice] Bootstrapped 5% (conn): Connecting", std::nullopt,
     ""},
    {"two spaces before the level",
     "Jan 02 23:08:21.000  [notice] Bootstrapped 5% (conn): Connecting", std::nullopt, ""},
    {"four digits", "Jan 02 23:08:21.000 [notice] Bootstrapped 1000% (done): Done", std::nullopt,
     ""},
    {"no digits", "Jan 02 23:08:21.000 [notice] Bootstrapped % (done): Done", std::nullopt, ""},
    {"no tag", "Jan 02 23:08:21.000 [notice] Bootstrapped 45%: Asking", std::nullopt, ""},
    {"empty tag", "Jan 02 23:08:21.000 [notice] Bootstrapped 45% (): Asking", std::nullopt, ""},
    {"tag out of Tor's alphabet", "Jan 02 23:08:21.000 [notice] Bootstrapped 45% (a:b): c",
     std::nullopt, ""},
    {"no space after the colon", "Jan 02 23:08:21.000 [notice] Bootstrapped 45% (conn):x",
     std::nullopt, ""},
    {"cut after the colon", "Jan 02 23:08:21.000 [notice] Bootstrapped 45% (conn):", std::nullopt,
     ""},
    {"lowercase literal", "Jan 02 23:08:21.000 [notice] bootstrapped 10% (conn): a", std::nullopt,
     ""},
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
  const std::string line =
      "Jan 02 23:08:21.000 [notice] Bootstrapped 75% (enough_dirinfo): Loaded enough";
  const std::optional<BootstrapProgress> got = matchBootstrapLine(line);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->summary.data(), line.data() + line.find("Loaded"));
  EXPECT_EQ(got->summary.data() + got->summary.size(), line.data() + line.size());
}

}  // namespace
}  // namespace velmora
