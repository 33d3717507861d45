// matchTorVersion against RE2 (Latin-1, leftmost-first) on every output: the
// same verdict and the same version at the same place.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "check.h"
#include "re2_oracle.h"
#include "tor/version_line.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velmora;
  using namespace velmora::fuzz;
  const std::string_view output(reinterpret_cast<const char*>(data), size);
  std::array<re2::StringPiece, 2> groups;
  static const RE2* const oracle = compileOracle(kVersionPattern);
  const bool expected = oracleMatch(*oracle, output, groups);
  const auto got = matchTorVersion(output);
  require(got.has_value() == expected, "the same verdict as RE2");
  if (!got) return 0;
  require(got->data() == groups[1].data() && got->size() == groups[1].size(),
          "the same version as RE2, at the same place");
  return 0;
}
