#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>

#include "base/log.h"
#include "base/text.h"
#include "shell/update/staging_lock.h"
#include "shell/update/updater.h"

namespace vorla::update {
namespace {

namespace fs = std::filesystem;

std::string path_error(const fs::path& path, int err) {
  return utf8_lossy(path.native()) + ": " + os_error_text(err);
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
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    // A listing that breaks off would install part of the release.
    if (ec) return fail(path_error(source, ec.value()));
    const fs::path staged = it->path();
    const fs::path name = staged.filename();
    const fs::path target = name.native() == config.staged_executable_name ? exe : exe_dir / name;

    struct stat old;
    const bool replaces = ::stat(target.c_str(), &old) == 0;
    if (replaces) {
      fs::path aside = target;
      aside += ".old";
      ::unlink(aside.c_str());  // an earlier update's copy goes
      if (::rename(target.c_str(), aside.c_str()) != 0) return fail(path_error(target, errno));
    }
    fs::copy_file(staged, target, fs::copy_options::overwrite_existing, ec);
    if (ec) return fail(path_error(target, ec.value()));
    // The archive carries no permissions: the new file keeps those of the
    // file it replaces (the executable's x bits above all).
    if (replaces && ::chmod(target.c_str(), old.st_mode & 07777) != 0) return fail(path_error(target, errno));
  }

  fs::remove_all(staging, ec);  // a leftover is reset by the next download
  write_log_line("update: applied, restarting");
  lock.unlock();
  config.restart();
  return {};
}

}  // namespace vorla::update
