#include "version_line.h"

#include <cstddef>

#include "base/text.h"

namespace velmora {

namespace {

constexpr std::string_view kLiteral = "Tor version ";

}  // namespace

std::optional<std::string_view> matchTorVersion(std::string_view output) {
  constexpr auto npos = std::string_view::npos;
  // Occurrences of the literal cannot overlap, and the run scanned after one occurrence stops at
  // the latest at the first space of the next one, so the search is linear.
  for (std::size_t start = output.find(kLiteral); start != npos;
       start = output.find(kLiteral, start + 1)) {
    const std::size_t first = start + kLiteral.size();
    std::size_t end = first;
    while (end < output.size() && !isSpace(output[end])) {
      ++end;
    }
    // The run must be non-empty and followed by the one white-space byte `\s` needs.
    if (end == first || end == output.size()) {
      continue;
    }
    // The lazy group leaves one trailing period to `\.?` when that still leaves a byte to it.
    const std::size_t length = end - first;
    const bool dropPeriod = length >= 2 && output[end - 1] == '.';
    return output.substr(first, dropPeriod ? length - 1 : length);
  }
  return std::nullopt;
}

}  // namespace velmora
