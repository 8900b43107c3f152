#include "base/log_files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <tuple>
#include <vector>

namespace vorla {
namespace fs = std::filesystem;

namespace {

constexpr const char* kCurrentLog = "vorla.log";
constexpr const char* kPreviousLog = "vorla.old.log";
// Names tried beside a held log before giving up.
constexpr int kSideNames = 100;

enum class Claim { Taken, Busy, Failed };

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Opens `path` for writing, locks it and cuts it to length zero. Busy when
// a running instance holds it (or, with O_EXCL in `flags`, when the name
// exists); Failed when it cannot be opened. Only a regular file is locked:
// a device or a FIFO is written as it is, by every run alike.
Claim claim(const fs::path& path, int flags, UniqueFd& out) {
  for (int attempt = 0;; ++attempt) {
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY | flags, 0644));
    if (!fd.valid()) return errno == EEXIST ? Claim::Busy : Claim::Failed;
    struct stat opened;
    if (::fstat(fd.get(), &opened) != 0) return Claim::Failed;
    if (S_ISREG(opened.st_mode)) {
      int locked;
      while ((locked = ::flock(fd.get(), LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
      }
      if (locked != 0 && errno == EWOULDBLOCK) return Claim::Busy;
      // A start may have moved the name on to another file between the
      // open and the lock: the file to cut is the one the name names.
      struct stat named;
      if (attempt < 3 && (::stat(path.c_str(), &named) != 0 || !same_file(opened, named))) continue;
      (void)::ftruncate(fd.get(), 0);
    }
    out = std::move(fd);
    return Claim::Taken;
  }
}

// Whether a running instance holds the log at `path`.
bool held(const fs::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd.valid()) return false;
  return ::flock(fd.get(), LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
}

// The folder, locked for as long as the result lives. Starts only read and
// move names under it, so a folder that cannot be locked is used unlocked.
UniqueFd lock_folder(const fs::path& folder) {
  UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.valid()) {
    while (::flock(fd.get(), LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  return fd;
}

std::vector<fs::path> side_logs(const fs::path& folder) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (is_side_log_name(it->path().filename().native())) out.push_back(it->path());
  }
  return out;
}

// "<stem><separator><pid><extension>" beside `path`, then
// "<stem><separator><pid>-2<extension>" and so on for a name that a run
// with the same process id left.
fs::path side_name(const fs::path& path, char separator, int n) {
  std::string name = path.stem().native() + separator + std::to_string(::getpid());
  if (n > 0) name += '-' + std::to_string(n + 1);
  name += path.extension().native();
  return path.parent_path() / name;
}

std::optional<LogFile> open_beside(const fs::path& path, char separator) {
  for (int n = 0; n < kSideNames; ++n) {
    fs::path side = side_name(path, separator, n);
    UniqueFd fd;
    switch (claim(side, O_EXCL, fd)) {
      case Claim::Taken: return LogFile{std::move(fd), std::move(side)};
      case Claim::Failed: return std::nullopt;
      case Claim::Busy: break;
    }
  }
  return std::nullopt;
}

bool all_digits(std::string_view s) { return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos; }

// Of the logs of ended runs, the one written last. With one instance at a
// time that is "vorla.log" alone. Others are left only by runs that ended
// without an orderly end (a crash): nothing saw in which order those
// ended, so their last lines tell.
fs::path last_written(const fs::path& current, const std::vector<fs::path>& sides) {
  fs::path latest = current;
  struct timespec latest_time {};  // a missing "vorla.log" loses to any other
  struct stat st;
  if (::stat(current.c_str(), &st) == 0) latest_time = st.st_mtim;
  for (const auto& path : sides) {
    if (::stat(path.c_str(), &st) != 0) continue;
    if (std::tie(st.st_mtim.tv_sec, st.st_mtim.tv_nsec) > std::tie(latest_time.tv_sec, latest_time.tv_nsec)) {
      latest = path;
      latest_time = st.st_mtim;
    }
  }
  return latest;
}

}  // namespace

bool is_side_log_name(std::string_view name) {
  constexpr std::string_view prefix = "vorla-", suffix = ".log";
  if (name.size() <= prefix.size() + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix)) return false;
  std::string_view middle = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  std::size_t dash = middle.find('-');
  if (dash == std::string_view::npos) return all_digits(middle);
  return all_digits(middle.substr(0, dash)) && all_digits(middle.substr(dash + 1));
}

std::optional<LogFile> open_folder_log(const fs::path& folder) {
  const UniqueFd starting = lock_folder(folder);
  const fs::path current = folder / kCurrentLog;
  const std::vector<fs::path> sides = side_logs(folder);
  bool running = held(current) || held(folder / kPreviousLog);
  for (const auto& side : sides) running = running || held(side);
  if (!running) {
    std::error_code ec;
    fs::rename(sides.empty() ? current : last_written(current, sides), folder / kPreviousLog, ec);
    for (const auto& side : sides) fs::remove(side, ec);
    UniqueFd fd;
    switch (claim(current, 0, fd)) {
      case Claim::Taken: return LogFile{std::move(fd), current, folder};
      case Claim::Failed: return std::nullopt;
      case Claim::Busy: break;  // taken just now with --log
    }
  }
  auto side = open_beside(current, '-');
  if (side) side->folder = folder;
  return side;
}

void end_folder_log(const fs::path& folder, const fs::path& own, int own_fd) {
  const UniqueFd ending = lock_folder(folder);
  const fs::path current = folder / kCurrentLog;
  bool running = held(folder / kPreviousLog);
  std::vector<fs::path> ended;
  std::vector<fs::path> logs = side_logs(folder);
  logs.push_back(current);
  for (const auto& log : logs) {
    if (log == own) continue;
    if (held(log)) running = true;
    else ended.push_back(log);
  }
  // Every log here that no run holds belongs to a run that ended before
  // this one, so it is not the previous run of the next start.
  std::error_code ec;
  for (const auto& log : ended) fs::remove(log, ec);
  if (running) {
    fs::remove(own, ec);  // a run that still goes on ends after this one
  } else if (own != current) {
    fs::rename(own, current, ec);
  }
  (void)::flock(own_fd, LOCK_UN);
}

std::optional<LogFile> open_named_log(const fs::path& path) {
  UniqueFd fd;
  switch (claim(path, 0, fd)) {
    case Claim::Taken: return LogFile{std::move(fd), path};
    case Claim::Failed: return std::nullopt;
    case Claim::Busy: break;
  }
  const bool looks_like_folder_side = is_side_log_name(side_name(path, '-', 0).filename().native());
  return open_beside(path, looks_like_folder_side ? '.' : '-');
}

}  // namespace vorla
