/*
 * Moves the soft limit of open descriptors up to the hard one and remembers the soft limit found.
 * The value is stored before the flag is released, so a reader that sees the flag also sees the
 * value.
 */
#include "base/open_file_limit.h"

#include <sys/resource.h>

#include <atomic>
#include <cerrno>

namespace vorla {
namespace {

// Set once, before threads start; read by every later start of a program.
std::atomic<bool> g_raised{false};
std::atomic<std::uint64_t> g_at_start{0};

}  // namespace

std::optional<std::uint64_t> open_file_limit_at_start() {
  if (!g_raised.load(std::memory_order_acquire)) return std::nullopt;
  return g_at_start.load(std::memory_order_relaxed);
}

ErrorOr<OpenFileLimit> raise_open_file_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return fail(os_error_text(errno));
  OpenFileLimit out{limit.rlim_cur, limit.rlim_cur};
  if (limit.rlim_cur == limit.rlim_max) return out;
  limit.rlim_cur = limit.rlim_max;
  if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return fail(os_error_text(errno));
  out.now = limit.rlim_cur;
  // A later call that raises the limit again must not replace the value first found.
  if (!g_raised.load(std::memory_order_relaxed)) {
    g_at_start.store(out.before, std::memory_order_relaxed);
    g_raised.store(true, std::memory_order_release);
  }
  return out;
}

}  // namespace vorla
