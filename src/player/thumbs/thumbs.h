// player/thumbs: seek-bar thumbnails from a headless instance of their
// own. Uses: mpv/, picture/ (rotation), base.
//
// Seek-bar thumbnails. A worker ("mpv-thumbs" thread) owns a headless
// libmpv instance that has opened one source; it seeks to key frames and
// renders single frames into memory. Its handle is shared by the player
// and by every request still waiting; when the last holder lets go, the
// worker finishes the request in hand and ends by itself.
#pragma once

#include <cstdint>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "player/thumbs/channel.h"

namespace vorla::player {

class ThumbWorker {
 public:
  // Starts a worker for `url` with these HTTP headers. Never fails: when no
  // thread can be started, every request to the handle gets no picture.
  static std::shared_ptr<ThumbWorker> open(std::string url, std::map<std::string, std::string> headers);

  explicit ThumbWorker(std::shared_ptr<ThumbChannel> requests) : requests_(std::move(requests)) {}
  ~ThumbWorker() { requests_->close_sending(); }
  ThumbWorker(const ThumbWorker&) = delete;
  ThumbWorker& operator=(const ThumbWorker&) = delete;

  // Queues a picture of `time` at `width` (clamped to 64..640); none when
  // the worker has already gone.
  std::optional<std::future<ThumbReply>> request(double time, std::uint32_t width);

  // The body of a worker thread: set-up, then one request at a time until
  // the channel disconnects.
  static void run(ThumbReceiver requests, const std::string& url, const std::map<std::string, std::string>& headers);

 private:
  std::shared_ptr<ThumbChannel> requests_;
};

}  // namespace vorla::player
