// Self-update: check the release service, download and verify a release
// into the staging folder, apply it over the installed program and restart.
//
// The router calls update_check and update_download from tasks on the run
// time (they block on the network), update_apply on the main thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "base/error.h"
#include "shell/update/release.h"

namespace vorla::update {

inline constexpr std::chrono::milliseconds kDownloadStallTimeout{60000};

// Everything the updater takes from outside; production uses
// default_updater_config(), tests inject their own origin, key and folders.
struct UpdaterConfig {
  // Release service origin: scheme and host, no path, no trailing slash.
  std::string release_origin;
  // The release signer's Ed25519 public key, 44 characters of base64.
  std::string public_key;
  // The running version, as written into the check URL.
  std::string current_version;
  // Second part of the check URL.
  std::string platform_key = "linux-x86_64";
  // The staged file that replaces the running executable itself.
  std::string staged_executable_name = "vorla";
  // The staging folder ("update" in the application's local data folder).
  std::function<ErrorOr<std::filesystem::path>()> staging_dir;
  // The running executable's path, as captured at start.
  std::function<ErrorOr<std::filesystem::path>()> executable_path;
  // Starts the program again with this run's arguments and ends this
  // process (AppHandle::restart on the main thread); must be set before
  // update_apply.
  std::function<void()> restart;
  // Certificates to trust instead of the system's store; tests only.
  std::optional<std::filesystem::path> ca_file;
  // A download that receives nothing for this long is given up, so that a
  // stalled server never holds the one download slot; tests lower it.
  std::chrono::milliseconds download_stall_timeout = kDownloadStallTimeout;
};

// The build's settings: the origin and key given to the build, the
// application's version, the staging folder under app_local_data_dir(),
// vorla::executable_path(). `restart` is left empty for the caller.
UpdaterConfig default_updater_config();

// The staging folder: staging_dir() of the config.
ErrorOr<std::filesystem::path> update_staging_dir(const UpdaterConfig& config);

// Asks the release service; a Release when it offers a newer version,
// none when not. An answer longer than kMaxCheckAnswer is refused with
// kCheckAnswerTooLarge, announced or not, as soon as that shows.
ErrorOr<std::optional<Release>> update_check(const UpdaterConfig& config);

// Downloads, verifies and unpacks `release` into the staging folder,
// calling `progress` with the downloaded fraction (0 to 1) as it grows by
// more than 1 %. One download at a time: a second call while one runs is
// refused with kDownloadRunning. The body may not grow beyond the record's
// "size" (kDownloadTooLarge), and a server that sends nothing for
// download_stall_timeout ends the download.
ErrorOr<void> update_download(const UpdaterConfig& config, const Release& release,
                              const std::function<void(double)>& progress);

// Copies a completely downloaded release over the installed program,
// keeping each replaced file as "<name>.old", deletes the staging folder
// and calls config.restart. Every new file is written beside its target
// and renamed over it; a failure at any point (a full disk) puts every
// file back, so the installed program keeps working. Returns only when restart returns
// (tests) or on failure.
ErrorOr<void> update_apply(const UpdaterConfig& config);

// A release record is a few hundred bytes; notes included, far below this.
inline constexpr std::size_t kMaxCheckAnswer = 1 << 20;
inline constexpr const char* kCheckAnswerTooLarge = "update check: the answer is larger than 1048576 bytes";
inline constexpr const char* kDownloadRunning = "update: a download is already running";
inline constexpr const char* kDownloadTooLarge = "update: the download is larger than the release's size";

}  // namespace vorla::update
