#include "matcher_figures.h"

#include "re2_oracle.h"

#include <chrono>
#include <functional>

#include "tor/bootstrap_line.h"

namespace velmora::bench {
namespace {

constexpr std::size_t kLength = 65535;
constexpr int kBatches = 9;
constexpr auto kBatchTime = std::chrono::milliseconds(40);
constexpr std::string_view kReport = "Jan 02 23:08:21.000 [notice] Bootstrapped 100% (done): ";
constexpr std::string_view kWarning = "Jan 02 23:08:21.000 [warn] ";
constexpr std::string_view kWords = "Bootstrapped 100% (done): Done";

std::string repeatedTo(const std::string& piece, const std::string& tail = "") {
  std::string line;
  while (line.size() + piece.size() + tail.size() <= kLength) line += piece;
  line += tail;
  line.resize(kLength, 'z');
  return line;
}

struct Shape {
  std::string name;
  std::string line;
};

std::vector<Shape> shapes() {
  return {
      {"no literal", std::string(kLength, 'y')},
      {"literal every 13 bytes, no digits", repeatedTo("Bootstrapped ")},
      {"percent without colon, repeated", repeatedTo("Bootstrapped 5% ")},
      {"report with a long summary",
       std::string(kReport) + std::string(kLength - kReport.size(), 's')},
      {"report words at the very end of a warning",
       std::string(kWarning) + std::string(kLength - kWarning.size() - kWords.size(), 'y') +
           std::string(kWords)},
  };
}

// Microseconds per call of `match` on the line, batch by batch.
Spread time(const std::function<bool()>& match) {
  std::vector<double> perCall;
  for (int batch = 0; batch < kBatches; ++batch) {
    const auto start = std::chrono::steady_clock::now();
    std::size_t calls = 0;
    // The matchers live in other translation units: no call can be optimised away.
    while (std::chrono::steady_clock::now() - start < kBatchTime) {
      (void)match();
      ++calls;
    }
    const double us =
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
    perCall.push_back(us / static_cast<double>(calls));
  }
  return spread(perCall);
}

}  // namespace

std::vector<MatcherFigures> measureMatchers() {
  const RE2 pattern(fuzz::kBootstrapPattern, fuzz::oracleOptions());
  std::vector<MatcherFigures> figures;
  for (const Shape& shape : shapes()) {
    const std::string_view line = shape.line;
    const Spread ours = time([&] { return matchBootstrapLine(line).has_value(); });
    const Spread re2 = time([&] {
      re2::StringPiece percent;
      re2::StringPiece summary;
      return RE2::PartialMatch(line, pattern, &percent, &summary);
    });
    figures.push_back({shape.name, ours, re2});
  }
  return figures;
}

}  // namespace velmora::bench
