// A few persistent, named worker threads that split one loop between
// themselves and the caller. Meant for the per-frame work of one render
// thread: one parallel_for at a time, no allocation per call.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vorla::ambient {

class WorkerPool {
 public:
  // Starts `workers` threads named "{name}-{index}" (0 starts none and
  // runs everything on the caller).
  WorkerPool(int workers, const std::string& name);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Number of threads that work on a loop, the caller included.
  int lanes() const { return int(threads_.size()) + 1; }

  // Calls fn(begin, end) on disjoint chunks that together cover [0, n),
  // on the workers and the calling thread; returns when all are done.
  // Not reentrant: one call at a time per pool.
  template <typename F>
  void parallel_for(int n, F&& fn) {
    if (n <= 0) return;
    run(n, [](void* ctx, int b, int e) { (*static_cast<F*>(ctx))(b, e); }, &fn);
  }

 private:
  using Task = void (*)(void* ctx, int begin, int end);
  void run(int n, Task task, void* ctx);
  void work_loop(int index, std::string name);
  // Takes chunks until none are left.
  void drain();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  std::uint64_t generation_ = 0;
  bool stopping_ = false;
  int busy_ = 0;
  Task task_ = nullptr;
  void* ctx_ = nullptr;
  int n_ = 0;
  int chunk_ = 1;
  int next_ = 0;  // next unclaimed index, under mutex_
  std::vector<std::thread> threads_;
};

}  // namespace vorla::ambient
