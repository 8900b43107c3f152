// The running torrent engine: the BitTorrent session, the map of open
// torrents, the streaming server and the release reaper. Internal to the
// component; the command side uses torrents.h.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "torrent/bt_engine.h"
#include "torrent/cache_folder.h"
#include "torrent/engine_config.h"
#include "torrent/magnet.h"
#include "torrent/signal.h"
#include "torrent/stream_request.h"
#include "torrent/stream_server.h"
#include "torrent/torrents.h"

namespace vorla::torrent {

struct TorrentEntry {
  // The main file: the one status reports and a reopen without a file index
  // answers.
  std::uint64_t file_idx = 0;
  std::shared_ptr<BtTorrent> handle;
  std::optional<Clock::time_point> released_at;  // empty while in use
  // Some open has answered a URL for this torrent.
  bool answered = false;
  // Every file index an open has chosen (file_idx first): each URL answered
  // stays served while a player may still stream it.
  std::vector<std::uint64_t> served;
};

bool serves(const TorrentEntry& entry, std::uint64_t file_idx);

// One torrent of the engine under every name it was opened by: a hybrid
// torrent's v1 and v2 hashes are two entries of the map with one handle.
struct NamedTorrent {
  std::shared_ptr<BtTorrent> handle;
  std::vector<std::string> names;  // in byte order
  // The latest of its names' release marks; none while any name is in use.
  std::optional<Clock::time_point> released_at;
};

// The map's hasher, keyed at random per process.
struct KeyedHash {
  std::uint64_t seed;
  std::size_t operator()(const std::string& key) const;
};

bool is_expired(const std::optional<Clock::time_point>& released_at, std::chrono::milliseconds grace,
                Clock::time_point now);

inline constexpr const char* kOpenTimedOut = "timed out waiting for peers / metadata";

class TorrentEngine final : public StreamSource, public std::enable_shared_from_this<TorrentEngine> {
  struct Passkey {
    explicit Passkey() = default;
  };

 public:
  // Makes this run's cache folder (removing what ended runs left), starts
  // the session, binds and starts the streaming server and the reaper.
  static ErrorOr<std::shared_ptr<TorrentEngine>> start(const EngineOptions& options);
  // Only start() can make the key.
  TorrentEngine(Passkey, EngineConfig config, CacheFolder cache_folder, const EngineOptions& options,
                std::shared_ptr<BtSession> session);
  ~TorrentEngine() override;

  const EngineConfig& config() const { return config_; }
  StreamServer& server() { return *server_; }
  BtSession& session() { return *session_; }

  // Reuse, metadata, file choice, eviction, add, wait until live, URL. Gives
  // up with kOpenTimedOut at `deadline`. A URL is answered only while the map
  // serves it: a torrent removed under the open is waited out and added anew.
  ErrorOr<StreamInfo> open(const InfoHash& hash, const OpenRequest& request, Clock::time_point deadline);

  std::optional<TorrentStatus> status(const std::string& info_hash);
  void release(const std::string& info_hash);

  // Takes the torrent of `hash` out of the map under every name it has and
  // deletes it with its files, waiting a bounded time for the engine; opens
  // of any of its names wait until then. A caller that cannot wait past
  // `give_up` returns then, and the rest of the wait goes on without it.
  // False when there was no entry or `may_remove` refused the torrent's
  // release mark (NamedTorrent::released_at) at the moment of removal.
  bool remove(const std::string& hash,
              const std::function<bool(const std::optional<Clock::time_point>&)>& may_remove = {},
              std::optional<Clock::time_point> give_up = std::nullopt);

  std::vector<std::string> collect_torrent_keys();
  // One name of each torrent whose every name was released for the grace
  // period or longer.
  std::vector<std::string> collect_expired();
  // One reaper pass: every torrent released for the grace period or longer.
  void reap_released();
  // Removes a collected torrent if it is still expired at this moment.
  bool reap(const std::string& key);
  // Removes an eviction candidate if every name of it is still released at
  // this moment.
  bool evict(const std::string& key, std::optional<Clock::time_point> give_up = std::nullopt);
  // Every torrent deleted, then the server stopped and the cache folder
  // removed.
  void shutdown();

  Answer open_stream(const std::string& hash, std::uint64_t idx) override;

  // Test access to an entry's release mark.
  std::optional<std::optional<Clock::time_point>> released_at(const std::string& hash);
  // Test access: whether an open waits for a removal of the hash.
  bool open_waits_for_removal(const std::string& hash);

 private:
  // A removal between taking the entries out and the engine's deletion,
  // listed under each name of the torrent.
  struct Removal {
    std::shared_ptr<Signal> done;
    std::shared_ptr<BtTorrent> handle;
    int waiting_opens = 0;
  };
  // An open that ends without a URL because its torrent left the map under
  // it; the open starts over.
  struct Superseded {};
  using Attempt = ErrorOr<std::variant<StreamInfo, Superseded>>;

  Attempt open_once(const InfoHash& id, const OpenRequest& request, Clock::time_point deadline);
  // Waits until no removal of the hash is under way; false at the deadline.
  bool await_removal(const std::string& hash, Clock::time_point deadline);
  // Under the lock: the map's torrents, each under all its names.
  std::vector<NamedTorrent> torrents_locked() const;
  // Under the lock: the entry of `hash` holding `handle` serves `file_idx`
  // from now on and is in use; a new entry (replacing one of another handle)
  // when there is none. False when the torrent is being removed (under this
  // name or another) or gone.
  bool serve_locked(const std::string& hash, const std::shared_ptr<BtTorrent>& handle, std::uint64_t file_idx);
  void make_room(std::uint64_t wanted, Clock::time_point deadline);
  Attempt finish_open(const std::string& hash, const std::shared_ptr<BtTorrent>& handle,
                                  std::uint64_t file_idx, Clock::time_point deadline);
  void start_reaper(std::chrono::milliseconds period);
  // The engine has finished with a removal (or its wait ran out).
  void end_removal(const std::shared_ptr<Signal>& done);

  EngineConfig config_;
  CacheFolder cache_folder_;  // held until the session is gone
  std::chrono::milliseconds delete_timeout_;
  std::chrono::milliseconds poll_period_;
  std::unique_ptr<StreamServer> server_;
  std::shared_ptr<BtSession> session_;
  std::mutex mutex_;  // the torrent map's lock: never held across a wait
  std::unordered_map<std::string, TorrentEntry, KeyedHash> torrents_;
  std::unordered_map<std::string, Removal> removals_;  // under mutex_
  struct ReaperControl;
  std::shared_ptr<ReaperControl> reaper_;
};

}  // namespace vorla::torrent
