#include "shell/feedback.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <vector>

#include "base/log.h"
#include "base/redact.h"
#include "config/identity.h"
#include "base/text.h"
#include "base/unique_fd.h"

namespace vorla {
namespace {

// Paths compared component by component: "a//b" and "a/./b" equal "a/b".
bool same_components(const std::filesystem::path& a, const std::filesystem::path& b) {
  auto parts = [](const std::filesystem::path& p) {
    std::vector<std::string> out;
    for (const auto& c : p)
      if (!c.empty() && c != ".") out.push_back(c.string());
    return out;
  };
  return parts(a) == parts(b);
}

}  // namespace

std::optional<std::string> read_log_tail(const std::filesystem::path& path, std::size_t limit) {
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.valid()) return std::nullopt;
  int fd = file.get();
  struct stat st;
  if (fstat(fd, &st) != 0) return std::nullopt;
  off_t start = st.st_size > static_cast<off_t>(limit) ? st.st_size - static_cast<off_t>(limit) : 0;
  if (lseek(fd, start, SEEK_SET) < 0) return std::nullopt;
  // Read to the end, including what was appended meanwhile.
  std::string bytes;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    bytes.append(buf, static_cast<std::size_t>(n));
  }
  return utf8_lossy(bytes);
}

std::string os_description() {
  struct utsname u;
  if (uname(&u) != 0) return "linux unknown";
  return ascii_lower(u.sysname) + " " + u.machine;
}

std::string feedback_log_text(const std::optional<std::filesystem::path>& current) {
  std::string log;
  if (!current) return log;
  // Only a root (or empty) path has no parent; a bare file name has the
  // empty one, so its previous log is looked for beside it.
  bool has_parent = !current->empty() && current->has_relative_path();
  if (has_parent) {
    std::filesystem::path previous = current->parent_path() / "vorla.old.log";
    if (!same_components(previous, *current)) {
      if (auto tail = read_log_tail(previous, kLogTailLimit)) {
        log += "=== previous run ===\n";
        log += *tail;
        log += "\n=== this run ===\n";
      }
    }
  }
  if (auto tail = read_log_tail(*current, kLogTailLimit)) log += *tail;
  return redact_addresses(log);
}

FeedbackContext feedback_context() {
  return FeedbackContext{std::string(config::kVersion), os_description(), feedback_log_text(log_path())};
}

}  // namespace vorla
