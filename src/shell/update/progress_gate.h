// Which progress events a download emits: the fraction downloaded / size
// (size 0 counts as 1), emitted when it has grown by more than 0.01 since
// the last emission, capped at 1 in the payload but not in the comparison.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>

namespace vorla::update {

class ProgressGate {
 public:
  explicit ProgressGate(std::uint64_t size) : total_(static_cast<double>(std::max<std::uint64_t>(size, 1))) {}

  // Counts `bytes` more; the payload to emit, if any.
  std::optional<double> add(std::uint64_t bytes) {
    downloaded_ += bytes;
    const double fraction = static_cast<double>(downloaded_) / total_;
    if (fraction - last_reported_ > 0.01) {
      last_reported_ = fraction;
      return std::min(fraction, 1.0);
    }
    return std::nullopt;
  }

  std::uint64_t downloaded() const { return downloaded_; }

 private:
  double total_;
  std::uint64_t downloaded_ = 0;
  double last_reported_ = 0.0;
};

}  // namespace vorla::update
