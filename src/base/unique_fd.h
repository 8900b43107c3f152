// Owner of a file descriptor, and writing a whole buffer to one.
#pragma once

#include <string_view>
#include <utility>

#include "base/error.h"

namespace vorla {

class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) : fd_(fd) {}
  UniqueFd(UniqueFd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept {
    reset(std::exchange(o.fd_, -1));
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Gives the descriptor up without closing it.
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1);
  // Closes now; the failure a delayed write error surfaces as, if any.
  ErrorOr<void> close_checked();

 private:
  int fd_;
};

// Writes all of `data`, going on after interrupted and partial writes;
// fails with the system's text.
ErrorOr<void> write_all(int fd, std::string_view data);

}  // namespace vorla
