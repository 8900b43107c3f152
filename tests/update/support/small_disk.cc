/*
 * Mounts a size-limited tmpfs on a fresh folder and undoes both on destruction; if mkdtemp or
 * mount fails, the reason is kept in why_not_.
 */
#include "small_disk.h"

#include <sys/mount.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace vorla::testing {

SmallDisk::SmallDisk(std::uint64_t bytes) {
  std::string dir = (std::filesystem::temp_directory_path() / "vorla-small-disk-XXXXXX").string();
  if (!::mkdtemp(dir.data())) {
    why_not_ = std::string("mkdtemp: ") + std::strerror(errno);
    return;
  }
  path_ = dir;
  const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
  if (::mount("tmpfs", path_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
    why_not_ = std::string("cannot mount a tmpfs here (") + std::strerror(errno) + ")";
    return;
  }
  mounted_ = true;
}

SmallDisk::~SmallDisk() {
  // Detaching works even while files on the disk are still open. It must precede remove_all, which
  // cannot remove a folder that is still a mount point.
  if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
  if (!path_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
}

}  // namespace vorla::testing
