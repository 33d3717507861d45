// matchBootstrapLine against RE2 (Latin-1, leftmost-first) on every line:
// the same verdict, the same percentage, the same summary at the same place.

#include <re2/re2.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "check.h"
#include "tor/bootstrap_line.h"

namespace {

const RE2& oracle() {
  static const RE2* const pattern = [] {
    RE2::Options options;
    options.set_encoding(RE2::Options::EncodingLatin1);
    options.set_longest_match(false);
    return new RE2(R"(Bootstrapped (\d{1,3})%[^:]*:\s*(.*)$)", options);
  }();
  return *pattern;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velmora;
  using namespace velmora::fuzz;
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  std::array<re2::StringPiece, 3> groups;
  const bool expected = oracle().Match(line, 0, line.size(), RE2::UNANCHORED, groups.data(),
                                       static_cast<int>(groups.size()));
  const auto got = matchBootstrapLine(line);
  require(got.has_value() == expected, "the same verdict as RE2");
  if (!got) return 0;
  std::int64_t percent = 0;
  for (const char digit : std::string_view(groups[1].data(), groups[1].size())) percent = percent * 10 + (digit - '0');
  require(got->percent == percent, "the same percentage as RE2");
  require(got->summary.data() == groups[2].data() && got->summary.size() == groups[2].size(),
          "the same summary as RE2, at the same place");
  return 0;
}
