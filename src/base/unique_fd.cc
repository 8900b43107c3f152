/*
 * Closes owned descriptors and writes whole buffers, turning errno into error texts.
 */
#include "base/unique_fd.h"

#include <unistd.h>

#include <cerrno>

namespace vorla {

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

ErrorOr<void> UniqueFd::close_checked() {
  // The field is already -1 when close reports failure, so the destructor cannot close the same
  // number again.
  if (::close(std::exchange(fd_, -1)) != 0) return fail(os_error_text(errno));
  return {};
}

ErrorOr<void> write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error_text(errno));
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace vorla
