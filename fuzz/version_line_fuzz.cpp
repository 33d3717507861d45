// matchTorVersion against RE2 (Latin-1, leftmost-first) on every output: the
// same verdict and the same version at the same place.

#include <re2/re2.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "check.h"
#include "tor/version_line.h"

namespace {

const RE2& oracle() {
  static const RE2* const pattern = [] {
    RE2::Options options;
    options.set_encoding(RE2::Options::EncodingLatin1);
    options.set_longest_match(false);
    return new RE2(R"(Tor version (\S+?)\.?\s)", options);
  }();
  return *pattern;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velmora;
  using namespace velmora::fuzz;
  const std::string_view output(reinterpret_cast<const char*>(data), size);
  std::array<re2::StringPiece, 2> groups;
  const bool expected = oracle().Match(output, 0, output.size(), RE2::UNANCHORED, groups.data(),
                                       static_cast<int>(groups.size()));
  const auto got = matchTorVersion(output);
  require(got.has_value() == expected, "the same verdict as RE2");
  if (!got) return 0;
  require(got->data() == groups[1].data() && got->size() == groups[1].size(),
          "the same version as RE2, at the same place");
  return 0;
}
