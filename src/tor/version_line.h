#pragma once

#include <optional>
#include <string_view>

namespace velmora {

// Searches the whole output of `tor --version` for the first match of
// `Tor version (\S+?)\.?\s` (unanchored, leftmost-first, bytes as Latin-1) and returns
// the group, a view into `output`. Runs in time linear in the length of the output.
std::optional<std::string_view> matchTorVersion(std::string_view output);

}  // namespace velmora
