#include "platform/runtime.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/thread_name.h"

namespace weft {
namespace {

// A pool that starts a thread whenever work arrives and no thread is idle;
// idle threads end after a while.
class ElasticPool {
 public:
  explicit ElasticPool(const char* name) : name_(name) {}

  void post(std::function<void()> work) {
    std::unique_lock lock(mutex_);
    queue_.push_back(std::move(work));
    // An idle thread only counts once it has woken and left the count, so
    // compare with the queue: every queued item needs a thread of its own.
    if (queue_.size() <= idle_) {
      cv_.notify_one();
      return;
    }
    ++threads_;
    lock.unlock();
    try {
      std::thread([this] { worker(); }).detach();
    } catch (const std::system_error&) {
      // No thread to be had: the work waits for one that is running.
      lock.lock();
      --threads_;
    }
  }

 private:
  void worker() {
    vorla::set_thread_name(name_);
    std::unique_lock lock(mutex_);
    for (;;) {
      while (queue_.empty()) {
        ++idle_;
        bool woke = cv_.wait_for(lock, std::chrono::seconds(10), [&] { return !queue_.empty(); });
        --idle_;
        if (!woke) {
          --threads_;
          return;
        }
      }
      auto work = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      work();
      work = nullptr;  // destroy captures outside the lock
      lock.lock();
    }
  }

  const char* name_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  std::size_t idle_ = 0;
  int threads_ = 0;
};

}  // namespace

struct Runtime::Impl {
  ElasticPool tasks{"rt-task"};
  ElasticPool blocking{"rt-blocking"};
  boost::asio::io_context io;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard{io.get_executor()};
  std::vector<std::thread> io_threads;
};

Runtime& Runtime::global() {
  // Deliberately never destroyed: detached tasks may still run while the
  // process exits, and must not find their pools gone.
  static Runtime* runtime = std::make_unique<Runtime>().release();
  return *runtime;
}

Runtime::Runtime() : impl_(std::make_unique<Impl>()) {
  for (int i = 0; i < 2; ++i) {
    impl_->io_threads.emplace_back([this] {
      vorla::set_thread_name("rt-io");
      impl_->io.run();
    });
  }
}

Runtime::~Runtime() {
  impl_->guard.reset();
  impl_->io.stop();
  for (auto& t : impl_->io_threads) t.join();
}

void Runtime::spawn(std::function<void()> task) { impl_->tasks.post(std::move(task)); }

void Runtime::post_blocking(std::function<void()> work) { impl_->blocking.post(std::move(work)); }

boost::asio::io_context& Runtime::io() { return impl_->io; }

}  // namespace weft
