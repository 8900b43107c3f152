// A few persistent, named worker threads that split one loop between
// themselves and the caller. Meant for the per-frame work of one render
// thread: one parallel_for at a time, no allocation per call.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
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

  // Lanes worth waking for `work` units when one lane should take about
  // `per_lane` of them: each woken worker costs a thread wake-up, which on
  // a busy or virtual machine can cost more than a small loop it would share.
  int lanes_for(std::size_t work, std::size_t per_lane) const;

  // The lanes a loop limited to `max_lanes` runs on (0: all of them).
  int lanes_up_to(int max_lanes) const { return max_lanes > 0 ? std::min(max_lanes, lanes()) : lanes(); }

  // Calls fn(begin, end) on disjoint chunks that together cover [0, n),
  // on the calling thread and at most `max_lanes - 1` workers (all when
  // omitted); returns when all are done. One lane runs the loop on the
  // caller without waking anyone. Not reentrant: one call at a time per pool.
  template <typename F>
  void parallel_for(int n, F&& fn, int max_lanes = 0) {
    if (n <= 0) return;
    const int lanes = lanes_up_to(max_lanes);
    if (lanes <= 1) {
      fn(0, n);
      return;
    }
    run(n, lanes, [](void* ctx, int b, int e) { (*static_cast<F*>(ctx))(b, e); }, &fn);
  }

 private:
  using Task = void (*)(void* ctx, int begin, int end);
  void run(int n, int lanes, Task task, void* ctx);
  void work_loop(std::string name);
  // Takes chunks until none are left.
  void drain();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  bool stopping_ = false;
  int seats_ = 0;  // workers that may still join the current loop
  int busy_ = 0;   // workers that joined it and have not finished
  Task task_ = nullptr;
  void* ctx_ = nullptr;
  int n_ = 0;
  int chunk_ = 1;
  int next_ = 0;  // next unclaimed index, under mutex_
  std::vector<std::thread> threads_;
};

}  // namespace vorla::ambient
