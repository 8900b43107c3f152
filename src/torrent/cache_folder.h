// This run's torrent cache: a folder of its own inside the shared
// "torrents" folder, held under a lock for as long as its owner lives.
// Every instance of the application running for the user streams from its
// own folder, and starting one removes only what no running instance holds
// (what runs that ended or crashed left behind).
#pragma once

#include <filesystem>
#include <string>

#include "base/error.h"
#include "base/unique_fd.h"

namespace vorla::torrent {

class CacheFolder {
 public:
  // Creates `shared` when missing, removes each of its entries that no
  // running instance holds, then makes `shared / name` and holds it.
  // Blocking file-system work. Fails with the system's text.
  static ErrorOr<CacheFolder> make(const std::filesystem::path& shared, const std::string& name);

  const std::filesystem::path& path() const { return path_; }
  // Removes the folder with everything in it; it stays held until the
  // owner goes, so no other start mistakes the run for ended. Failures are
  // ignored.
  void remove();

 private:
  CacheFolder(std::filesystem::path path, UniqueFd lock) : path_(std::move(path)), lock_(std::move(lock)) {}

  std::filesystem::path path_;
  UniqueFd lock_;  // the folder itself, locked exclusively
};

// A folder name that no other run picks: the process id and random text.
ErrorOr<std::string> cache_folder_name();

}  // namespace vorla::torrent
