// The process-wide asynchronous run time: a task pool for command bodies,
// a separate pool for blocking work, and an I/O context (Boost.Asio) with
// its own threads for servers and timers.
//
// Tasks here are plain closures. A task may wait (for libmpv, the network
// or the main thread); the pools grow when every thread is busy, so one
// waiting task never holds others back.
#pragma once

#include <functional>
#include <future>
#include <memory>
#include <type_traits>

namespace boost::asio {
class io_context;
}

namespace weft {

class Runtime {
 public:
  // Created on first use; lives until the process ends.
  static Runtime& global();

  Runtime();
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Starts a task and forgets it.
  void spawn(std::function<void()> task);

  // Runs blocking work on the blocking pool; the future carries its result.
  template <typename F>
  auto spawn_blocking(F&& work) -> std::future<std::invoke_result_t<F>> {
    using R = std::invoke_result_t<F>;
    auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(work));
    auto future = task->get_future();
    post_blocking([task] { (*task)(); });
    return future;
  }

  // Runs on the I/O threads; use it for sockets and timers.
  boost::asio::io_context& io();

 private:
  void post_blocking(std::function<void()> work);
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace weft
