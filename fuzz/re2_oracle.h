#pragma once

// RE2 as the oracle of the hand-written matchers: byte-based (Latin-1),
// leftmost-first, unanchored, as the helper's patterns are meant.

#include <re2/re2.h>

#include <array>
#include <cstddef>
#include <string_view>

namespace velmora::fuzz {

// Compiled once per pattern and kept for the whole run.
inline const RE2* compileOracle(const char* pattern) {
  RE2::Options options;
  options.set_encoding(RE2::Options::EncodingLatin1);
  options.set_longest_match(false);
  return new RE2(pattern, options);
}

// Group 0 is the whole match.
template <std::size_t N>
bool oracleMatch(const RE2& oracle, std::string_view text, std::array<re2::StringPiece, N>& groups) {
  return oracle.Match(text, 0, text.size(), RE2::UNANCHORED, groups.data(),
                      static_cast<int>(groups.size()));
}

}  // namespace velmora::fuzz
