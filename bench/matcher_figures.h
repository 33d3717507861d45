#pragma once

// The bootstrap matcher and RE2 on lines of the longest length the helper
// reads (65,535 bytes), shape by shape.

#include <string>
#include <vector>

#include "stats.h"

namespace velmora::bench {

struct MatcherFigures {
  std::string shape;
  Spread oursMicroseconds;  // per line
  Spread re2Microseconds;   // per line
};

std::vector<MatcherFigures> measureMatchers();

}  // namespace velmora::bench
