#include "tor/stop_bound.h"

#include <charconv>
#include <cstdint>

#include "platform/this_process.h"
#include "tor/tor_manager.h"

namespace velmora {

std::chrono::milliseconds stopBoundFrom(std::string_view setting) {
  std::int64_t milliseconds = 0;
  const char* const end = setting.data() + setting.size();
  const auto [stop, status] = std::from_chars(setting.data(), end, milliseconds);
  if (status != std::errc() || stop != end ||
      milliseconds < 1 || milliseconds > kStopBound.count()) {
    return kStopBound;
  }
  return std::chrono::milliseconds(milliseconds);
}

std::chrono::milliseconds stopBound() {
  return stopBoundFrom(platform::environmentValue("VELMORA_TOR_STOP_BOUND_MS"));
}

}  // namespace velmora
