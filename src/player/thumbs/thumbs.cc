#include "player/thumbs/thumbs.h"

#include <pthread.h>

#include <functional>

#include "base/thread_name.h"

namespace vorla::player {
namespace {

constexpr std::size_t kWorkerStack = 2 * 1024 * 1024;

void* thumb_thread_main(void* arg) {
  std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(arg));
  set_thread_name("mpv-thumbs");
  (*body)();
  return nullptr;
}

// A detached thread with a stack of its own size; false when none starts
// (the body is then dropped unrun).
bool start_detached(std::function<void()> body) {
  auto owned = std::make_unique<std::function<void()>>(std::move(body));
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  pthread_attr_setstacksize(&attr, kWorkerStack);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  int err = pthread_create(&thread, &attr, thumb_thread_main, owned.get());
  pthread_attr_destroy(&attr);
  if (err != 0) return false;
  (void)owned.release();  // the thread owns it now
  return true;
}

}  // namespace

std::shared_ptr<ThumbWorker> ThumbWorker::open(std::string url, std::map<std::string, std::string> headers) {
  auto channel = std::make_shared<ThumbChannel>();
  // A thread that does not start drops its receiver, and with it the
  // channel's receiving side: requests then come back empty.
  (void)start_detached([receiver = std::make_shared<ThumbReceiver>(channel), url = std::move(url),
                        headers = std::move(headers)]() mutable {
    ThumbReceiver mine = std::move(*receiver);
    receiver.reset();
    ThumbWorker::run(std::move(mine), url, headers);
  });
  return std::make_shared<ThumbWorker>(std::move(channel));
}

std::optional<std::future<ThumbReply>> ThumbWorker::request(double time, std::uint32_t width) {
  ThumbRequest r;
  r.time = time;
  r.width = clamp_thumb_width(width);
  auto answer = r.reply.get_future();
  if (!requests_->send(std::move(r))) return std::nullopt;
  return answer;
}

}  // namespace vorla::player
