// The bounds a test may shorten, and nothing else may change.

#include "tor/bound_settings.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "tor/tor_manager.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;

// The rows 1500 and 1501 hold together only while kStopBound is 1500 ms, so changing that constant
// means changing them too. The twenty-digit number does not fit in 64 bits and must leave the
// bound alone, not wrap to a small value.
TEST(ShorterBound, OnlyAShorterWholeNumberOfMillisecondsReplacesTheBound) {
  const struct {
    std::string setting;
    std::chrono::milliseconds bound;
  } cases[] = {
      {"", kStopBound},           {"200", 200ms},           {"1", 1ms},
      {"1500", 1500ms},           {"1501", kStopBound},     {"0", kStopBound},
      {"-5", kStopBound},         {"+5", kStopBound},       {"200ms", kStopBound},
      {" 200", kStopBound},       {"2.5", kStopBound},      {"99999999999999999999", kStopBound},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shorterBoundFrom(c.setting, kStopBound), c.bound) << '"' << c.setting << '"';
  }
}

}  // namespace
}  // namespace velmora
