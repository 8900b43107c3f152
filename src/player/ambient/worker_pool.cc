#include "player/ambient/worker_pool.h"

#include <algorithm>
#include <system_error>

#include "base/thread_name.h"

namespace vorla::ambient {

WorkerPool::WorkerPool(int workers, const std::string& name) {
  threads_.reserve(std::size_t(std::max(workers, 0)));
  for (int i = 0; i < workers; ++i) {
    try {
      threads_.emplace_back(&WorkerPool::work_loop, this, name + "-" + std::to_string(i));
    } catch (const std::system_error&) {
      break;  // fewer lanes still do all the work
    }
  }
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& t : threads_) t.join();
}

int WorkerPool::lanes_for(std::size_t work, std::size_t per_lane) const {
  std::size_t wanted = per_lane ? (work + per_lane - 1) / per_lane : std::size_t(lanes());
  return int(std::clamp<std::size_t>(wanted, 1, std::size_t(lanes())));
}

void WorkerPool::run(int n, int lanes, Task task, void* ctx) {
  std::unique_lock lock(mutex_);
  task_ = task;
  ctx_ = ctx;
  n_ = n;
  next_ = 0;
  // A few chunks per lane evens out rows of unequal cost (margins versus
  // picture) without much hand-over.
  chunk_ = std::max(1, n / (lanes * 4));
  seats_ = lanes - 1;
  lock.unlock();
  // Only as many workers as have seats: the others sleep on.
  for (int i = 0; i < lanes - 1; ++i) wake_.notify_one();
  drain();
  lock.lock();
  // A worker that has not joined by now finds nothing left to take: it
  // must not join later, once task_ and ctx_ are gone.
  seats_ = 0;
  done_.wait(lock, [&] { return busy_ == 0; });
  task_ = nullptr;
  ctx_ = nullptr;
}

void WorkerPool::drain() {
  for (;;) {
    int begin, end;
    Task task;
    void* ctx;
    {
      std::lock_guard lock(mutex_);
      if (next_ >= n_) return;
      begin = next_;
      end = std::min(n_, begin + chunk_);
      next_ = end;
      task = task_;
      ctx = ctx_;
    }
    task(ctx, begin, end);
  }
}

void WorkerPool::work_loop(std::string name) {
  set_thread_name(name.c_str());
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return stopping_ || seats_ > 0; });
      if (stopping_) return;
      --seats_;
      ++busy_;
    }
    drain();
    {
      std::lock_guard lock(mutex_);
      if (--busy_ == 0) done_.notify_one();
    }
  }
}

}  // namespace vorla::ambient
