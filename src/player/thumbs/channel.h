// The thumbnail worker's request queue: unbounded, first in first out, fed
// by the worker's handle and drained by the worker thread alone. Each
// request carries a one-shot reply; a request dropped unanswered reads as
// "no picture" on the asking side.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <optional>

#include "player/thumbs/image.h"

namespace vorla::player {

using ThumbReply = std::optional<ThumbImage>;

struct ThumbRequest {
  double time = 0;
  std::promise<ThumbReply> reply;
  std::uint32_t width = 0;  // already clamped to 64..640
};

class ThumbChannel {
 public:
  // Fails (and drops the request) once the receiving side has gone.
  bool send(ThumbRequest request);
  // Blocks for the next request; none once the sending side has gone and
  // nothing is left.
  std::optional<ThumbRequest> receive();
  // The next request if one is already waiting.
  std::optional<ThumbRequest> try_receive();
  void close_sending();
  // Drops every queued request (their askers get no picture) and refuses
  // later ones.
  void close_receiving();

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<ThumbRequest> queue_;
  bool sending_closed_ = false;
  bool receiving_closed_ = false;
};

// The worker thread's end of the channel; closes it when dropped.
class ThumbReceiver {
 public:
  explicit ThumbReceiver(std::shared_ptr<ThumbChannel> channel) : channel_(std::move(channel)) {}
  ThumbReceiver(ThumbReceiver&&) noexcept = default;
  ThumbReceiver& operator=(ThumbReceiver&&) = delete;
  ThumbReceiver(const ThumbReceiver&) = delete;
  ~ThumbReceiver() {
    if (channel_) channel_->close_receiving();
  }
  ThumbChannel& operator*() const { return *channel_; }
  ThumbChannel* operator->() const { return channel_.get(); }

 private:
  std::shared_ptr<ThumbChannel> channel_;
};

}  // namespace vorla::player
