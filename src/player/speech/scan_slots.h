// A bound on speech scans running at once: each holds a whole libmpv
// instance decoding as fast as it can, so a burst of scan requests must
// not start a burst of instances. A scan beyond the bound waits for a
// slot, for a limited time.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <utility>

#include "base/error.h"

namespace vorla::player {

class ScanSlots {
 public:
  explicit ScanSlots(std::size_t limit) : limit_(limit) {}
  ScanSlots(const ScanSlots&) = delete;
  ScanSlots& operator=(const ScanSlots&) = delete;

  // The process's scans: at most kMaxScans at once.
  static ScanSlots& process();
  static constexpr std::size_t kMaxScans = 4;

  class Slot {
   public:
    explicit Slot(ScanSlots* owner) : owner_(owner) {}
    Slot(Slot&& o) noexcept : owner_(std::exchange(o.owner_, nullptr)) {}
    Slot& operator=(Slot&&) = delete;
    ~Slot() {
      if (owner_) owner_->release();
    }

   private:
    ScanSlots* owner_;
  };

  // A free slot, waiting up to `wait` for one; fails with
  // "scan: too many scans running ({limit} at once)".
  ErrorOr<Slot> acquire(std::chrono::milliseconds wait);

  std::size_t in_use() const;
  std::size_t waiting() const;

 private:
  void release();
  const std::size_t limit_;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::size_t in_use_ = 0;
  std::size_t waiting_ = 0;
};

}  // namespace vorla::player
