// The torrent engine's fixed settings, and the options it is started with.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "base/error.h"
#include "torrent/bt_engine.h"

namespace vorla::torrent {

using namespace std::chrono_literals;

struct EngineConfig {
  std::filesystem::path cache_dir;                     // this run's own; the download folder
  std::optional<std::uint32_t> upload_limit;          // bytes per second
  std::chrono::milliseconds idle_grace{120s};          // release -> deletion
  std::chrono::milliseconds open_timeout{60s};         // bound on one open
  std::uint64_t cache_budget = 21'474'836'480ull;      // 20 GiB
};

using SessionFactory =
    std::function<ErrorOr<std::shared_ptr<BtSession>>(const std::filesystem::path&, const SessionSettings&)>;

// Defaults are the production values; tests shorten the times, point the
// cache elsewhere and keep the session on the loopback interface.
struct EngineOptions {
  // The folder shared by every running instance, each start making its own
  // inside. None: the application's local data folder joined with
  // "torrents".
  std::optional<std::filesystem::path> cache_dir;
  std::optional<std::uint32_t> upload_limit = 1'048'576;
  std::chrono::milliseconds idle_grace{120s};
  std::chrono::milliseconds open_timeout{60s};
  std::uint64_t cache_budget = 21'474'836'480ull;
  std::chrono::milliseconds reaper_period{10s};
  // How long a removal waits for the engine to report the files deleted
  // before going on without it.
  std::chrono::milliseconds delete_timeout{10s};
  std::chrono::milliseconds open_poll_period{100ms};
  SessionSettings session;  // its upload_limit is taken from upload_limit above
  SessionFactory make_session;  // empty: libtorrent
};

}  // namespace vorla::torrent
