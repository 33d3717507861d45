#pragma once

// RE2 as the oracle of the hand-written matchers: byte-based (Latin-1),
// leftmost-first, searched unanchored, as the helper's patterns are meant (the
// bootstrap pattern anchors itself at the start of the line). The fuzzers, the
// unit tests and the benchmark all take the patterns from here.

#include <re2/re2.h>

#include <array>
#include <cstddef>
#include <string_view>

namespace velmora::fuzz {

// What the bootstrap and version matchers implement.
inline constexpr const char* kBootstrapPattern =
    R"(^[A-Z][a-z]{2} \d{2} \d{2}:\d{2}:\d{2}\.\d{3} )"
    R"(\[notice\] Bootstrapped (\d{1,3})% \([a-z_]+\): (.*)$)";
inline constexpr const char* kVersionPattern = R"(Tor version (\S+?)\.?\s)";

inline RE2::Options oracleOptions() {
  RE2::Options options;
  options.set_encoding(RE2::Options::EncodingLatin1);
  options.set_longest_match(false);
  return options;
}

// Compiled once per pattern and kept for the whole run.
inline const RE2* compileOracle(const char* pattern) { return new RE2(pattern, oracleOptions()); }

// Group 0 is the whole match.
template <std::size_t N>
bool oracleMatch(const RE2& oracle, std::string_view text,
                 std::array<re2::StringPiece, N>& groups) {
  return oracle.Match(text, 0, text.size(), RE2::UNANCHORED, groups.data(),
                      static_cast<int>(groups.size()));
}

}  // namespace velmora::fuzz
