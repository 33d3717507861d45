#include "base/duration_text.h"

#include <array>
#include <cstdint>

namespace velmora {
namespace {

std::string counted(std::int64_t count, const std::string& unit) {
  return std::to_string(count) + " " + unit + (count == 1 ? "" : "s");
}

}  // namespace

std::string durationInWords(std::chrono::milliseconds duration) {
  struct Unit {
    std::int64_t milliseconds;
    const char* name;
  };
  static constexpr std::array<Unit, 3> kWholeUnits = {
      {{3'600'000, "hour"}, {60'000, "minute"}, {1'000, "second"}}};
  const std::int64_t ms = duration.count();
  if (ms == 0) return "0 seconds";
  for (const Unit& unit : kWholeUnits) {
    if (ms % unit.milliseconds == 0) return counted(ms / unit.milliseconds, unit.name);
  }
  return counted(ms, "millisecond");
}

}  // namespace velmora
