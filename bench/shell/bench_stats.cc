/*
 * Nearest-rank statistics over timing samples, and a wall clock in whole milliseconds.
 */
#include "bench_stats.h"

#include <cmath>

namespace vorla::bench {

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  // Seven samples at 0.5 give ceil(3.5) - 1 = 3, the fourth smallest.
  auto idx = static_cast<std::size_t>(std::ceil(p * static_cast<double>(v.size()))) - 1;
  return v[std::min(idx, v.size() - 1)];
}

double median(std::vector<double> v) { return percentile(std::move(v), 0.5); }

std::int64_t epoch_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace vorla::bench
