// Torrent streaming as the command router uses it: a magnet link becomes a
// loopback HTTP URL that the player streams while the file downloads.
//
//   Torrents torrents;                                  // registered at start-up, empty
//   auto info = torrent_open(torrents, magnet);         // task thread; blocks up to 60 s
//   auto status = torrent_status(torrents, hash);       // main thread; no waiting on timers
//   torrent_release(torrents, hash);                    // main thread
//   torrents.shutdown();                                // exit thread; deletes everything
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/error.h"

namespace vorla::torrent {

struct EngineOptions;
class TorrentEngine;

// The reply of torrent_open.
struct StreamInfo {
  std::string url;        // http://127.0.0.1:{port}/{token}/{hash}/{idx}/{name}
  std::string info_hash;  // 40 lower-case hexadecimal digits
  std::uint64_t file_idx = 0;
  std::string file_name;  // last path component of the chosen file
  std::uint64_t file_len = 0;
  std::optional<std::string> mime;
};

// The reply of torrent_status.
struct TorrentStatus {
  std::string state;                 // "initializing", "live", "paused" or "error"
  std::optional<std::string> error;  // the engine's text, when it reports one
  std::uint32_t peers_live = 0;
  std::uint32_t peers_seen = 0;
  double download_bps = 0;
  double upload_bps = 0;
  std::uint64_t file_done = 0;
  std::uint64_t file_len = 0;  // 0 while the metadata is not resolved
};

// The component's shared state: a cell that the first torrent_open fills
// with the running engine (its session, cache folder, streaming server and
// release reaper), never emptied afterwards.
struct Torrents {
  Torrents();  // production settings
  explicit Torrents(EngineOptions options);
  ~Torrents();
  Torrents(const Torrents&) = delete;
  Torrents& operator=(const Torrents&) = delete;

  // Whether the engine runs; never waits.
  bool engine_started() const;

  // Deletes every torrent with its files (each deletion waits a bounded
  // time for the engine), then stops the streaming server. Returns at once
  // when the engine never started. Blocking; not for the main thread.
  void shutdown();

  // The running engine, if any (diagnostics and tests).
  std::shared_ptr<TorrentEngine> engine() const;

  struct Cell;
  std::unique_ptr<Cell> cell;
};

// The engine, started on first use; callers arriving during a start wait for
// it, and after a failed start the next caller tries again.
ErrorOr<std::shared_ptr<TorrentEngine>> torrent_engine(Torrents& torrents);

// Blocking, up to the open time-out. Errors are the reply texts ("not a
// magnet URI", "invalid info hash {}", "timed out waiting for peers /
// metadata", "resolving torrent metadata: {cause}", ...).
ErrorOr<StreamInfo> torrent_open(Torrents& torrents, const std::string& magnet);

// None when the engine has not started or the hash (any letter case) is not
// open. Takes one statistics snapshot from the engine.
std::optional<TorrentStatus> torrent_status(Torrents& torrents, const std::string& info_hash);

// Marks the torrent released; the reaper deletes it after the grace period
// unless it is opened again. Unknown hashes and an unstarted engine are fine.
void torrent_release(Torrents& torrents, const std::string& info_hash);

}  // namespace vorla::torrent
