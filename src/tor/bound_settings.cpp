/*
 * Reads time bounds from environment values, falling back to the built-in limit for a value that
 * is not a whole number in range.
 */
#include "tor/bound_settings.h"

#include <charconv>
#include <cstdint>

#include "platform/this_process.h"
#include "tor/bridge_distributor.h"
#include "tor/tor_manager.h"

namespace velmora {

std::chrono::milliseconds shorterBoundFrom(std::string_view setting, std::chrono::milliseconds limit) {
  std::int64_t milliseconds = 0;
  const char* const end = setting.data() + setting.size();
  const auto [stop, status] = std::from_chars(setting.data(), end, milliseconds);
  // from_chars stops at the first non-digit, so "500ms" fails the end test. With a limit of 60000,
  // "1500" gives 1500 ms and "60001" gives 60000.
  if (status != std::errc() || stop != end || milliseconds < 1 || milliseconds > limit.count()) {
    return limit;
  }
  return std::chrono::milliseconds(milliseconds);
}

std::chrono::milliseconds stopBound() {
  return shorterBoundFrom(platform::environmentValue("VELMORA_TOR_STOP_BOUND_MS"), kStopBound);
}

std::chrono::milliseconds distributorBound() {
  return shorterBoundFrom(platform::environmentValue("VELMORA_DISTRIBUTOR_BOUND_MS"), kDistributorBound);
}

}  // namespace velmora
