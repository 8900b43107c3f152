/*
 * Bounds concurrent scans by a count under one mutex: acquire takes a place or times out, and the
 * Slot it returns gives it back through release.
 */
#include "player/speech/scan_slots.h"

#include "player/mpv/strf.h"

namespace vorla::player {

ScanSlots& ScanSlots::process() {
  static ScanSlots slots(kMaxScans);
  return slots;
}

ErrorOr<ScanSlots::Slot> ScanSlots::acquire(std::chrono::milliseconds wait) {
  std::unique_lock lock(mutex_);
  ++waiting_;
  // The condition is tested before any sleep, so even a zero or negative wait takes a free place.
  bool free = cv_.wait_for(lock, wait, [&] { return in_use_ < limit_; });
  --waiting_;
  if (!free) return fail(strf("scan: too many scans running ({} at once)", limit_));
  ++in_use_;
  return Slot(this);
}

void ScanSlots::release() {
  {
    std::lock_guard lock(mutex_);
    --in_use_;
  }
  cv_.notify_one();
}

std::size_t ScanSlots::in_use() const {
  std::lock_guard lock(mutex_);
  return in_use_;
}

std::size_t ScanSlots::waiting() const {
  std::lock_guard lock(mutex_);
  return waiting_;
}

}  // namespace vorla::player
