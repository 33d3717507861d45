// Durations as the time-out message names them.

#include "base/duration_text.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace velmora {
namespace {

using namespace std::chrono_literals;

TEST(DurationInWords, TakesTheLargestWholeUnit) {
  struct Case {
    std::chrono::milliseconds duration;
    std::string words;
  };
  const std::vector<Case> cases = {
      {3min, "3 minutes"},  // the default bootstrap time-out
      {90s, "90 seconds"},    {1min, "1 minute"},
      {1s, "1 second"},       {2s, "2 seconds"},
      {1h, "1 hour"},         {2h, "2 hours"},
      {61min, "61 minutes"},  {1500ms, "1500 milliseconds"},
      {1ms, "1 millisecond"}, {0ms, "0 seconds"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(durationInWords(c.duration), c.words) << c.duration.count() << " ms";
  }
}

}  // namespace
}  // namespace velmora
