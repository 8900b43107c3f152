#include "torrent/cache_folder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "torrent/access_token.h"

namespace vorla::torrent {
namespace fs = std::filesystem;

namespace {

// A folder opened for its lock. Close-on-exec, so that no program started
// from here (a browser, the restarted executable after an update) keeps
// the lock after this process has ended.
ErrorOr<UniqueFd> open_folder(const fs::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return fail(os_error_text(errno));
  return fd;
}

ErrorOr<void> lock(const UniqueFd& fd) {
  while (::flock(fd.get(), LOCK_EX) != 0)
    if (errno != EINTR) return fail(os_error_text(errno));
  return {};
}

// A folder whose lock is free belongs to no running instance: a run that
// ended or crashed left it, or an older version that kept its downloads
// loose in the shared folder. Anything else there (files, links) is from
// such a version too. Failures are ignored.
void remove_if_unheld(const fs::path& entry) {
  std::error_code ec;
  auto type = fs::symlink_status(entry, ec).type();
  if (ec) return;
  if (type != fs::file_type::directory) {
    fs::remove(entry, ec);
    return;
  }
  auto folder = open_folder(entry);
  if (!folder || ::flock(folder->get(), LOCK_EX | LOCK_NB) != 0) return;
  fs::remove_all(entry, ec);
}

void remove_unheld(const fs::path& shared) {
  std::vector<fs::path> entries;
  std::error_code ec;
  for (fs::directory_iterator it(shared, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(it->path());
  for (const auto& entry : entries) remove_if_unheld(entry);
}

}  // namespace

ErrorOr<CacheFolder> CacheFolder::make(const fs::path& shared, const std::string& name) {
  std::error_code ec;
  // A shared folder that is no folder (a file or a link) goes first.
  auto type = fs::symlink_status(shared, ec).type();
  if (!ec && type != fs::file_type::not_found && type != fs::file_type::directory) fs::remove(shared, ec);
  ec.clear();
  fs::create_directories(shared, ec);
  if (ec) return fail(os_error_text(ec.value()));

  // The sweep and the new folder's lock happen under the shared folder's
  // lock, so that no other start sees the new folder before it is held.
  auto shared_lock = TRY(open_folder(shared));
  TRY(lock(shared_lock));
  remove_unheld(shared);
  fs::path path = shared / name;
  if (::mkdir(path.c_str(), 0777) != 0) return fail(os_error_text(errno));
  auto own = TRY(open_folder(path));
  TRY(lock(own));
  return CacheFolder(std::move(path), std::move(own));
}

void CacheFolder::remove() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

ErrorOr<std::string> cache_folder_name() {
  auto token = TRY(random_token());
  return std::to_string(::getpid()) + "-" + token.substr(0, 12);
}

}  // namespace vorla::torrent
