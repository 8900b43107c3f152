#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "base/log.h"
#include "base/text.h"
#include "base/unique_fd.h"
#include "shell/update/staging_lock.h"
#include "shell/update/updater.h"

namespace vorla::update {
namespace {

namespace fs = std::filesystem;

std::string path_error(const fs::path& path, int err) {
  return utf8_lossy(path.native()) + ": " + os_error_text(err);
}

// One staged file on its way over its target. The new content is written
// beside the target first and renamed over it, so a full disk or any other
// failure leaves the installed file whole.
struct Replacement {
  fs::path target;
  fs::path aside;     // target + ".old"
  fs::path temp;      // the new content, beside the target
  bool replaces = false;
  bool installed = false;
};

// Copies with plain reads and writes, so that a full disk is reported as
// the system's own error rather than as a short copy.
ErrorOr<void> copy_contents(int from, int to) {
  std::vector<char> buffer(64 * 1024);
  for (;;) {
    ssize_t n = ::read(from, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error_text(errno));
    }
    if (n == 0) return {};
    TRY(write_all(to, std::string_view(buffer.data(), static_cast<std::size_t>(n))));
  }
}

// Writes the staged file to a fresh name beside `r.target`, with the mode
// of the file it replaces (the archive carries none: the executable's x
// bits above all). The name ends with ".old", so the start-up sweep takes
// away what a crash leaves behind.
ErrorOr<void> write_beside(const fs::path& staged, Replacement& r, mode_t mode) {
  std::string name = (r.target.parent_path() / ("." + r.target.filename().native() + ".new-XXXXXX.old")).native();
  UniqueFd out(::mkostemps(name.data(), 4, O_CLOEXEC));
  if (!out.valid()) return fail(path_error(r.target, errno));
  r.temp = name;
  UniqueFd in(::open(staged.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in.valid()) return fail(path_error(staged, errno));
  if (auto copied = copy_contents(in.get(), out.get()); !copied)
    return fail(utf8_lossy(r.target.native()) + ": " + copied.error());
  if (::fchmod(out.get(), mode) != 0) return fail(path_error(r.target, errno));
  if (::fsync(out.get()) != 0) return fail(path_error(r.target, errno));
  if (auto closed = out.close_checked(); !closed) return fail(utf8_lossy(r.target.native()) + ": " + closed.error());
  return {};
}

// Puts the new file in place; the old one stays under the aside name.
ErrorOr<void> install(Replacement& r) {
  if (r.replaces) {
    ::unlink(r.aside.c_str());  // an earlier update's copy goes
    // A second name for the old file keeps the target in place until the
    // rename below swaps it in one step.
    if (::link(r.target.c_str(), r.aside.c_str()) != 0 && ::rename(r.target.c_str(), r.aside.c_str()) != 0)
      return fail(path_error(r.target, errno));
  }
  if (::rename(r.temp.c_str(), r.target.c_str()) != 0) {
    const int err = errno;
    if (r.replaces && ::access(r.target.c_str(), F_OK) != 0) ::rename(r.aside.c_str(), r.target.c_str());
    return fail(path_error(r.target, err));
  }
  r.temp.clear();
  r.installed = true;
  return {};
}

// After a failure: every file goes back to what it was before the apply.
void roll_back(std::vector<Replacement>& all) {
  for (auto& r : all) {
    if (!r.temp.empty()) ::unlink(r.temp.c_str());
    if (!r.installed) continue;
    if (r.replaces) ::rename(r.aside.c_str(), r.target.c_str());
    else ::unlink(r.target.c_str());
  }
}

}  // namespace

ErrorOr<void> update_apply(const UpdaterConfig& config) {
  if (!config.restart) return fail("update: no restart action");
  // Runs on the main thread: never wait here for a running download.
  std::unique_lock lock(staging_folder_mutex(), std::try_to_lock);
  if (!lock.owns_lock()) return fail("update: a download is running");

  const fs::path staging = TRY(update_staging_dir(config));
  const fs::path source = staging / "files";
  if (!config.executable_path) return fail("no app folder");
  const fs::path exe = TRY(config.executable_path());
  const fs::path exe_dir = exe.parent_path();
  if (exe_dir.empty()) return fail("no app folder");

  // Only a download that finished writes "version" (last); anything less is
  // a half-unpacked or unverified release and is never installed.
  struct stat marker;
  if (::stat((staging / "version").c_str(), &marker) != 0) return fail("nothing staged: " + os_error_text(errno));

  std::error_code ec;
  fs::directory_iterator it(source, ec);
  if (ec) return fail("nothing staged: " + os_error_text(ec.value()));

  // First every new file is written beside its target, where a full disk
  // shows; only then are they swapped in, each by one rename. A failure at
  // any point puts every file back as it was, so the release is installed
  // whole or not at all.
  std::vector<Replacement> all;
  auto run = [&]() -> ErrorOr<void> {
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      // A listing that breaks off would install part of the release.
      if (ec) return fail(path_error(source, ec.value()));
      const fs::path staged = it->path();
      const fs::path name = staged.filename();
      Replacement& r = all.emplace_back();
      r.target = name.native() == config.staged_executable_name ? exe : exe_dir / name;
      r.aside = r.target;
      r.aside += ".old";
      struct stat old;
      r.replaces = ::stat(r.target.c_str(), &old) == 0;
      mode_t mode = 0644;
      struct stat st;
      if (r.replaces) mode = old.st_mode & 07777;
      else if (::stat(staged.c_str(), &st) == 0) mode = st.st_mode & 07777;
      TRY(write_beside(staged, r, mode));
    }
    if (ec) return fail(path_error(source, ec.value()));
    for (auto& r : all) TRY(install(r));
    return {};
  };
  if (auto done = run(); !done) {
    roll_back(all);
    return done;
  }

  fs::remove_all(staging, ec);  // a leftover is reset by the next download
  write_log_line("update: applied, restarting");
  lock.unlock();
  // The new process starts before this one has ended: it must find the
  // log free to take it over as a finished run's, not log beside it.
  release_log_file();
  config.restart();
  return {};
}

}  // namespace vorla::update
