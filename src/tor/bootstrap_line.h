#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace velmora {

struct BootstrapProgress {
  std::int64_t percent;
  std::string_view summary;  // points into the line passed to matchBootstrapLine
};

// Searches one output line of Tor (no line feed at the end) for the first match of
// `Bootstrapped (\d{1,3})%[^:]*:\s*(.*)$` (unanchored, leftmost-first, bytes as Latin-1).
// Runs in time linear in the length of the line.
std::optional<BootstrapProgress> matchBootstrapLine(std::string_view line);

}  // namespace velmora
