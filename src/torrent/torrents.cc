/*
 * Ties the torrent commands to one engine per Torrents object, started by the first open and not
 * at construction. Opening goes through torrent_engine(), which starts the engine if need be;
 * status, release and shutdown merely load the pointer and have nothing to do while it is null.
 */
#include "torrent/torrents.h"

#include <atomic>
#include <mutex>

#include "base/log.h"
#include "torrent/engine_config.h"
#include "torrent/magnet.h"
#include "torrent/torrent_engine.h"

namespace vorla::torrent {

struct Torrents::Cell {
  EngineOptions options;
  std::atomic<std::shared_ptr<TorrentEngine>> engine;
  // The one permit of the start: a caller that finds the cell empty waits
  // here; after a failed start the next holder starts anew.
  std::mutex start_permit;
};

Torrents::Torrents() : Torrents(EngineOptions{}) {}

Torrents::Torrents(EngineOptions options) : cell(std::make_unique<Cell>()) { cell->options = std::move(options); }

Torrents::~Torrents() = default;

bool Torrents::engine_started() const { return cell->engine.load() != nullptr; }

std::shared_ptr<TorrentEngine> Torrents::engine() const { return cell->engine.load(); }

void Torrents::shutdown() {
  // A start still under way counts as not started.
  if (auto engine = cell->engine.load()) engine->shutdown();
}

ErrorOr<std::shared_ptr<TorrentEngine>> torrent_engine(Torrents& torrents) {
  if (auto engine = torrents.cell->engine.load()) return engine;
  std::lock_guard permit(torrents.cell->start_permit);
  // Checked again, since another caller may have finished the start while this one waited for the
  // permit. Without this a second engine would replace the first.
  if (auto engine = torrents.cell->engine.load()) return engine;
  auto engine = TRY(TorrentEngine::start(torrents.cell->options));
  torrents.cell->engine.store(engine);
  return engine;
}

ErrorOr<StreamInfo> torrent_open(Torrents& torrents, const std::string& magnet) {
  // Parsed before the engine is fetched, so a link that does not parse starts nothing.
  auto request = TRY(parse_magnet(magnet));
  auto engine = TRY(torrent_engine(torrents));
  auto hash = TRY(validate_info_hash(request.info_hash, request.hash_kind));
  // Taken once the engine is up, so a slow first start does not use up the time for the open.
  auto deadline = Clock::now() + engine->config().open_timeout;
  auto info = TRY(engine->open(hash, request, deadline));
  write_log_line("torrent: open " + info.info_hash + " file " + std::to_string(info.file_idx) + " (" +
                 std::to_string(info.file_len) + " bytes)");
  return info;
}

std::optional<TorrentStatus> torrent_status(Torrents& torrents, const std::string& info_hash) {
  auto engine = torrents.cell->engine.load();
  if (!engine) return std::nullopt;
  return engine->status(info_hash);
}

void torrent_release(Torrents& torrents, const std::string& info_hash) {
  if (auto engine = torrents.cell->engine.load()) engine->release(info_hash);
}

}  // namespace vorla::torrent
