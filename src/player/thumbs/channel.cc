/*
 * Passes requests through a deque guarded, with two closing flags, by one mutex; closing the
 * sending side lets queued requests drain, while closing the receiving side discards them.
 */
#include "player/thumbs/channel.h"

namespace vorla::player {

bool ThumbChannel::send(ThumbRequest request) {
  {
    std::lock_guard lock(mutex_);
    if (receiving_closed_) return false;
    queue_.push_back(std::move(request));
  }
  cv_.notify_one();
  return true;
}

std::optional<ThumbRequest> ThumbChannel::receive() {
  std::unique_lock lock(mutex_);
  cv_.wait(lock, [&] { return !queue_.empty() || sending_closed_; });
  // The wait also ends on closing, so an empty queue here means sending was closed; requests still
  // queued are handed out first.
  if (queue_.empty()) return std::nullopt;
  ThumbRequest out = std::move(queue_.front());
  queue_.pop_front();
  return out;
}

std::optional<ThumbRequest> ThumbChannel::try_receive() {
  std::lock_guard lock(mutex_);
  if (queue_.empty()) return std::nullopt;
  ThumbRequest out = std::move(queue_.front());
  queue_.pop_front();
  return out;
}

void ThumbChannel::close_sending() {
  {
    std::lock_guard lock(mutex_);
    sending_closed_ = true;
  }
  cv_.notify_all();
}

void ThumbChannel::close_receiving() {
  std::deque<ThumbRequest> dropped;
  {
    std::lock_guard lock(mutex_);
    receiving_closed_ = true;
    dropped.swap(queue_);
  }
  // The promises break outside the lock.
}

}  // namespace vorla::player
