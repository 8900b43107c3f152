// Teardowns of the player that are under way. A destroy takes the instance
// out of its slot at once but removes the video surface later, on the main
// thread; the window holds one surface at a time, so a first load waits
// here until every earlier teardown has let its surface go.
#pragma once

#include <condition_variable>
#include <mutex>
#include <utility>

namespace vorla::player {

class TeardownGate {
 public:
  // Marks one teardown as running until the scope ends.
  class Scope {
   public:
    Scope() = default;
    explicit Scope(TeardownGate& gate) : gate_(&gate) {
      std::lock_guard lock(gate_->mutex_);
      ++gate_->running_;
    }
    Scope(Scope&& other) noexcept : gate_(std::exchange(other.gate_, nullptr)) {}
    Scope& operator=(Scope&& other) noexcept {
      if (this != &other) {
        leave();
        gate_ = std::exchange(other.gate_, nullptr);
      }
      return *this;
    }
    ~Scope() { leave(); }

   private:
    void leave() {
      if (!gate_) return;
      {
        std::lock_guard lock(gate_->mutex_);
        --gate_->running_;
      }
      gate_->idle_.notify_all();
      gate_ = nullptr;
    }
    TeardownGate* gate_ = nullptr;
  };

  // Returns once no teardown is running.
  void wait_idle() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [&] { return running_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable idle_;
  int running_ = 0;
};

}  // namespace vorla::player
