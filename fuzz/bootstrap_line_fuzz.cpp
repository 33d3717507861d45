// matchBootstrapLine against RE2 (Latin-1, leftmost-first) on every line:
// the same verdict, the same percentage, the same summary at the same place.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "check.h"
#include "re2_oracle.h"
#include "tor/bootstrap_line.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velmora;
  using namespace velmora::fuzz;
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  std::array<re2::StringPiece, 3> groups;
  static const RE2* const oracle = compileOracle(kBootstrapPattern);
  const bool expected = oracleMatch(*oracle, line, groups);
  const auto got = matchBootstrapLine(line);
  require(got.has_value() == expected, "the same verdict as RE2");
  if (!got) return 0;
  std::int64_t percent = 0;
  for (const char digit : std::string_view(groups[1].data(), groups[1].size()))
    percent = percent * 10 + (digit - '0');
  require(got->percent == percent, "the same percentage as RE2");
  require(got->summary.data() == groups[2].data() && got->summary.size() == groups[2].size(),
          "the same summary as RE2, at the same place");
  return 0;
}
