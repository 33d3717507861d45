#pragma once

#include <algorithm>
#include <vector>

namespace velmora::bench {

// The median and the 10th and 90th percentiles of a set of samples.
struct Spread {
  double median = 0;
  double low = 0;
  double high = 0;
};

inline Spread spread(std::vector<double> samples) {
  if (samples.empty()) return {};
  std::sort(samples.begin(), samples.end());
  auto at = [&](double q) {
    return samples[static_cast<std::size_t>(q * static_cast<double>(samples.size() - 1) + 0.5)];
  };
  return {at(0.5), at(0.1), at(0.9)};
}

}  // namespace velmora::bench
