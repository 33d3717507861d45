#include "bootstrap_line.h"

#include <cstddef>

#include "base/text.h"

namespace velmora {

namespace {

constexpr std::string_view kLiteral = "Bootstrapped ";

}  // namespace

std::optional<BootstrapProgress> matchBootstrapLine(std::string_view line) {
  constexpr auto npos = std::string_view::npos;
  // `(.*)$` cannot cross a line feed, so the summary has to start after the last one.
  const std::size_t lastLineFeed = line.rfind('\n');

  // Occurrences of the literal cannot overlap, so the first colon after the '%' and the end of
  // the white space after that colon only move forward from one occurrence to the next. Keeping
  // both between occurrences makes the whole search linear.
  std::size_t colon = 0;
  std::size_t summaryStart = 0;

  for (std::size_t start = line.find(kLiteral); start != npos;
       start = line.find(kLiteral, start + 1)) {
    std::size_t pos = start + kLiteral.size();
    std::int64_t percent = 0;
    std::size_t digits = 0;
    // Reading a fourth digit is enough to know that `\d{1,3}%` fails here.
    while (pos < line.size() && digits < 4 && isDigit(line[pos])) {
      percent = percent * 10 + (line[pos] - '0');
      ++pos;
      ++digits;
    }
    if (digits == 0 || digits > 3 || pos == line.size() || line[pos] != '%') {
      continue;
    }

    if (colon <= pos) {
      colon = line.find(':', pos + 1);
      if (colon == npos) {
        return std::nullopt;  // no later occurrence has a colon after it either
      }
    }
    // A colon is not white space, so a value left from an earlier colon lies before this one.
    if (summaryStart <= colon) {
      summaryStart = colon + 1;
      while (summaryStart < line.size() && isSpace(line[summaryStart])) {
        ++summaryStart;
      }
    }
    if (lastLineFeed != npos && lastLineFeed >= summaryStart) {
      continue;
    }
    return BootstrapProgress{percent, line.substr(summaryStart)};
  }
  return std::nullopt;
}

}  // namespace velmora
