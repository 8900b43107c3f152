// A mutex over a value that remembers when a holder failed (threw) while
// holding it, so that others can tell the guarded value may be half-changed.
#pragma once

#include <exception>
#include <mutex>
#include <optional>

namespace vorla::player {

template <typename T>
class PoisonLock {
 public:
  class Guard {
   public:
    explicit Guard(PoisonLock& owner) : owner_(&owner), lock_(owner.mutex_), exceptions_(std::uncaught_exceptions()) {}
    Guard(PoisonLock& owner, std::unique_lock<std::mutex> lock)
        : owner_(&owner), lock_(std::move(lock)), exceptions_(std::uncaught_exceptions()) {}
    Guard(Guard&&) noexcept = default;
    ~Guard() {
      // Unwinding past the guard means its holder failed while holding it.
      if (lock_.owns_lock() && std::uncaught_exceptions() > exceptions_) owner_->poisoned_ = true;
    }
    T& operator*() { return owner_->value_; }
    T* operator->() { return &owner_->value_; }
    bool poisoned() const { return owner_->poisoned_; }

   private:
    PoisonLock* owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_;
  };

  PoisonLock() = default;
  explicit PoisonLock(T value) : value_(std::move(value)) {}

  // Blocks until the lock is free. A poisoned lock is still handed out: the
  // value is used as it was left.
  Guard lock() { return Guard(*this); }
  // Without waiting; none when another thread holds it.
  std::optional<Guard> try_lock() {
    std::unique_lock<std::mutex> l(mutex_, std::try_to_lock);
    if (!l.owns_lock()) return std::nullopt;
    return std::optional<Guard>(std::in_place, *this, std::move(l));
  }

 private:
  std::mutex mutex_;
  bool poisoned_ = false;  // written only with mutex_ held
  T value_{};
};

}  // namespace vorla::player
