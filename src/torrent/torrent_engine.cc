/*
 * Carries torrents from engine start to deletion. start() makes the cache folder, the session, the
 * engine and its server, then the reaper task; streams and status are looked up in the torrent
 * map, and expiry, eviction and shutdown all delete through remove(). One mutex guards the map and
 * the list of removals under way. Handles are copied out under it and used once it is free, so a
 * slow session call does not hold up other callers. release() only marks an entry, and the reaper
 * deletes the torrent later, once its grace period is over.
 */
#include "torrent/torrent_engine.h"

#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstring>
#include <string_view>

#include "base/folders.h"
#include "base/log.h"
#include "base/text.h"
#include "base/thread_name.h"
#include "platform/runtime.h"
#include "torrent/access_token.h"

namespace vorla::torrent {
namespace fs = std::filesystem;

namespace {

std::uint64_t random_seed() {
  std::uint64_t seed = 0;
  // The clock's tick count stands in when RAND_bytes does not succeed, so making the engine cannot
  // fail for want of a seed.
  if (RAND_bytes(reinterpret_cast<unsigned char*>(&seed), sizeof seed) != 1)
    seed = static_cast<std::uint64_t>(Clock::now().time_since_epoch().count());
  return seed;
}

const char* state_text(TorrentState state) {
  switch (state) {
    case TorrentState::initializing: return "initializing";
    case TorrentState::live: return "live";
    case TorrentState::paused: return "paused";
    case TorrentState::error: return "error";
  }
  // Reached only by a value outside the cases above, which is then reported as an error.
  return "error";
}

}  // namespace

std::size_t KeyedHash::operator()(const std::string& key) const {
  // The standard hash of the secret seed followed by the key: where keys land
  // cannot be foreseen from outside the process. Info hashes fit the buffer.
  std::array<char, 64> buffer;
  // The 8-byte seed leaves 56 bytes for the key: a key of 40 characters is hashed from the stack,
  // one of 57 from a joined string. Both ways hash the same layout, seed first.
  if (key.size() > buffer.size() - sizeof seed) {
    std::string joined(reinterpret_cast<const char*>(&seed), sizeof seed);
    joined += key;
    return std::hash<std::string_view>{}(joined);
  }
  std::memcpy(buffer.data(), &seed, sizeof seed);
  std::memcpy(buffer.data() + sizeof seed, key.data(), key.size());
  return std::hash<std::string_view>{}(std::string_view(buffer.data(), sizeof seed + key.size()));
}

bool serves(const TorrentEntry& entry, std::uint64_t file_idx) {
  return std::find(entry.served.begin(), entry.served.end(), file_idx) != entry.served.end();
}

// An empty mark means in use and does not expire. The bound is inclusive: with a grace of 1000 ms,
// a mark 1000 ms old has expired and one 999 ms old has not.
bool is_expired(const std::optional<Clock::time_point>& released_at, std::chrono::milliseconds grace,
                Clock::time_point now) {
  return released_at && now - *released_at >= grace;
}

// Owned jointly by the engine and its reaper task, so the task can still use the mutex and the
// condition variable when the engine is already gone.
struct TorrentEngine::ReaperControl {
  std::mutex mutex;
  std::condition_variable cv;
  bool stop = false;
};

TorrentEngine::TorrentEngine(Passkey, EngineConfig config, CacheFolder cache_folder, const EngineOptions& options,
                             std::shared_ptr<BtSession> session)
    : config_(std::move(config)),
      cache_folder_(std::move(cache_folder)),
      delete_timeout_(options.delete_timeout),
      poll_period_(options.open_poll_period),
      session_(std::move(session)),
      torrents_(16, KeyedHash{random_seed()}),
      reaper_(std::make_shared<ReaperControl>()) {}

// The flag is set under the mutex; otherwise the reaper could test it, miss the notification and
// sleep on for a whole period. server_ is still null if the engine goes before start() has given
// it one.
TorrentEngine::~TorrentEngine() {
  {
    std::lock_guard lock(reaper_->mutex);
    reaper_->stop = true;
  }
  reaper_->cv.notify_all();
  if (server_) server_->stop();
}

ErrorOr<std::shared_ptr<TorrentEngine>> TorrentEngine::start(const EngineOptions& options) {
  fs::path shared;
  if (options.cache_dir) {
    shared = *options.cache_dir;
  } else {
    shared = TRY(app_local_data_dir()) / "torrents";
  }
  // Every running instance downloads into a folder of its own there.
  const std::string name = TRY(cache_folder_name());
  const fs::path cache_dir = shared / name;
  write_log_line("torrent: starting engine, cache " + cache_dir.string());

  EngineConfig config;
  config.cache_dir = cache_dir;
  config.upload_limit = options.upload_limit;
  config.idle_grace = options.idle_grace;
  config.open_timeout = options.open_timeout;
  config.cache_budget = options.cache_budget;

  // Downloads never outlive a run: what ended runs left goes now, this
  // run's own folder at exit.
  auto folder = weft::Runtime::global()
                    .spawn_blocking([&]() -> ErrorOr<CacheFolder> {
                      // Borrowing the locals by reference is sound because get() below waits until
                      // the task has finished.
                      auto made = CacheFolder::make(shared, name);
                      if (!made) return fail("creating the torrent cache dir: " + made.error());
                      return made;
                    })
                    .get();
  if (!folder) return fail(std::move(folder).error());

  // The limit in the config replaces whatever upload limit the session options carry.
  SessionSettings settings = options.session;
  settings.upload_limit = config.upload_limit;
  auto session = options.make_session ? options.make_session(cache_dir, settings)
                                      : make_libtorrent_session(cache_dir, settings);
  if (!session) return fail("starting the torrent session: " + session.error());

  auto token = TRY(random_token());
  auto engine = std::make_shared<TorrentEngine>(Passkey{}, std::move(config), std::move(*folder), options,
                                                std::move(*session));
  // The server takes a weak pointer to the engine, so it can be made only once a shared_ptr owns
  // the engine. If a later step fails, returning drops that pointer and the destructor stops the
  // server.
  engine->server_ = std::make_unique<StreamServer>(std::move(token), std::weak_ptr<StreamSource>(engine));
  // The order matters: the system picks the port during bind, read_addr learns it, and only then
  // does accepting begin.
  if (auto bound = engine->server_->bind(); !bound) return fail("binding the stream server: " + bound.error());
  TRY(engine->server_->read_addr());
  engine->server_->start();
  engine->start_reaper(options.reaper_period);
  return engine;
}

void TorrentEngine::start_reaper(std::chrono::milliseconds period) {
  // The task holds the engine weakly, or the reaper itself would keep it alive for good.
  weft::Runtime::global().spawn([weak = weak_from_this(), control = reaper_, period] {
    set_thread_name("torrent-reaper");
    for (;;) {
      {
        std::unique_lock lock(control->mutex);
        // True means stop was set; a timeout gives false and leads to a pass. The first pass
        // therefore comes one period after the start.
        if (control->cv.wait_for(lock, period, [&] { return control->stop; })) break;
      }
      // The strong pointer lasts for one pass. Should it turn out to be the last one, the
      // destructor runs on this thread and locks control->mutex, which is why the wait above has a
      // scope of its own.
      auto engine = weak.lock();
      if (!engine) break;
      engine->reap_released();
    }
    set_thread_name("rt-task");
  });
}

// ---- status, release, removal ----

std::optional<TorrentStatus> TorrentEngine::status(const std::string& info_hash) {
  std::string key = ascii_lower(info_hash);
  std::shared_ptr<BtTorrent> handle;
  std::uint64_t file_idx = 0;
  {
    std::lock_guard lock(mutex_);
    auto it = torrents_.find(key);
    if (it == torrents_.end()) return std::nullopt;
    handle = it->second.handle;
    file_idx = it->second.file_idx;
  }
  TorrentStats stats = handle->stats();
  TorrentStatus status;
  status.state = state_text(stats.state);
  status.error = stats.error;
  // In the error state the text is set even when the session gave none, so it stays distinct from
  // "no error".
  if (stats.state == TorrentState::error && !status.error) status.error = "";
  if (stats.live) {
    status.peers_live = stats.live->peers_live;
    status.peers_seen = stats.live->peers_seen;
    status.download_bps = stats.live->download_bps;
    status.upload_bps = stats.live->upload_bps;
  }
  // The index is checked against both lists. If the progress list is too short or the files are
  // not known, the field keeps its default.
  if (file_idx < stats.file_progress.size()) status.file_done = stats.file_progress[file_idx];
  if (auto files = handle->files(); files && file_idx < files->size()) status.file_len = (*files)[file_idx].len;
  return status;
}

// Marks only the entry of this name; an unknown hash is ignored. Releasing again overwrites the
// mark and so restarts the grace period.
void TorrentEngine::release(const std::string& info_hash) {
  std::string key = ascii_lower(info_hash);
  std::lock_guard lock(mutex_);
  if (auto it = torrents_.find(key); it != torrents_.end()) it->second.released_at = Clock::now();
}

// Needs mutex_ held by the caller. Entries are grouped by handle address, with `index` giving each
// handle's position in `out`.
std::vector<NamedTorrent> TorrentEngine::torrents_locked() const {
  std::vector<NamedTorrent> out;
  std::unordered_map<const BtTorrent*, std::size_t> index;
  for (const auto& [name, entry] : torrents_) {
    auto [at, fresh] = index.emplace(entry.handle.get(), out.size());
    if (fresh) {
      out.push_back(NamedTorrent{entry.handle, {}, entry.released_at});
    } else {
      auto& latest = out[at->second].released_at;
      // Names released at 10 s and 20 s give 20 s. If either is in use the result is empty, and it
      // stays empty whatever names follow.
      latest = latest && entry.released_at ? std::max(*latest, *entry.released_at) : std::optional<Clock::time_point>();
    }
    out[at->second].names.push_back(name);
  }
  for (auto& torrent : out) std::sort(torrent.names.begin(), torrent.names.end());
  return out;
}

bool TorrentEngine::remove(const std::string& hash,
                           const std::function<bool(const std::optional<Clock::time_point>&)>& may_remove,
                           std::optional<Clock::time_point> give_up) {
  std::shared_ptr<BtTorrent> handle;
  auto done = std::make_shared<Signal>();
  {
    std::lock_guard lock(mutex_);
    auto it = torrents_.find(hash);
    if (it == torrents_.end()) return false;
    handle = it->second.handle;
    auto torrents = torrents_locked();
    // The search cannot fail: the entry was found under this same lock, and torrents_locked()
    // covers every entry.
    const auto& torrent = *std::find_if(torrents.begin(), torrents.end(),
                                        [&](const NamedTorrent& t) { return t.handle == handle; });
    // Asked in the same locked stretch as the erasure, so no reopen can slip in between. The
    // callback must not call back into methods that take mutex_, which is not recursive.
    if (may_remove && !may_remove(torrent.released_at)) return false;
    // Opens of any of its names wait for this, so none answers the torrent
    // being deleted. One at a time: no entry comes back while it is listed.
    for (const auto& name : torrent.names) {
      torrents_.erase(name);
      removals_[name] = Removal{done, handle, 0};
    }
  }
  // A deletion the engine never confirms must not hold up the exit or the reaper.
  auto deleted = session_->remove(handle);
  auto bound = Clock::now() + delete_timeout_;
  // With a timeout of 10 s and `give_up` 3 s away, the caller waits 3 s and the task the other 7.
  // With `give_up` 15 s away this branch is skipped and the caller waits up to 10 s below.
  if (give_up && *give_up < bound && !deleted->wait_until(*give_up)) {
    weft::Runtime::global().spawn([weak = weak_from_this(), done, deleted, bound] {
      deleted->wait_until(bound);
      if (auto engine = weak.lock()) {
        engine->end_removal(done);
      } else {
        // Without an engine there is no list left to tidy, but whoever waits on the signal must
        // still be woken.
        done->set();
      }
    });
    return true;
  }
  deleted->wait_until(bound);
  end_removal(done);
  return true;
}

// All names of one removal share the signal, so matching on it unlists them together. That happens
// before the signal is set; a woken waiter that looks at the list no longer finds this removal.
void TorrentEngine::end_removal(const std::shared_ptr<Signal>& done) {
  {
    std::lock_guard lock(mutex_);
    std::erase_if(removals_, [&](const auto& listed) { return listed.second.done == done; });
  }
  done->set();
}

// Returns copies so that the caller can go on to remove(), which takes the mutex itself and
// changes the map.
std::vector<std::string> TorrentEngine::collect_torrent_keys() {
  std::lock_guard lock(mutex_);
  std::vector<std::string> keys;
  keys.reserve(torrents_.size());
  for (const auto& [key, entry] : torrents_) keys.push_back(key);
  return keys;
}

std::vector<std::string> TorrentEngine::collect_expired() {
  auto now = Clock::now();
  std::lock_guard lock(mutex_);
  std::vector<std::string> keys;
  // One name is enough, because remove() takes out the others with it.
  for (const auto& torrent : torrents_locked())
    if (is_expired(torrent.released_at, config_.idle_grace, now)) keys.push_back(torrent.names.front());
  return keys;
}

void TorrentEngine::reap_released() {
  for (const auto& key : collect_expired()) reap(key);
}

bool TorrentEngine::reap(const std::string& key) {
  // Reopened (or released anew) since the collection: keep it.
  return remove(key, [grace = config_.idle_grace](const std::optional<Clock::time_point>& released_at) {
    return is_expired(released_at, grace, Clock::now());
  });
}

// Unlike reap(), this asks for no grace period: a torrent released a moment ago may go.
bool TorrentEngine::evict(const std::string& key, std::optional<Clock::time_point> give_up) {
  // Reopened since the measurement: no longer a candidate.
  return remove(key, [](const std::optional<Clock::time_point>& released_at) { return released_at.has_value(); },
                give_up);
}

void TorrentEngine::shutdown() {
  // Removals run one after another, each waiting up to delete_timeout_. The second name of a
  // hybrid torrent finds no entry any more, and remove() just returns false.
  for (const auto& key : collect_torrent_keys()) remove(key);
  server_->stop();
  // Whatever a deletion left; the folder stays locked until the process
  // ends.
  cache_folder_.remove();
}

StreamSource::Answer TorrentEngine::open_stream(const std::string& hash, std::uint64_t idx) {
  std::shared_ptr<BtTorrent> handle;
  {
    std::lock_guard lock(mutex_);
    auto it = torrents_.find(hash);
    // A file index that no open has chosen is answered like an unknown hash. The hash is compared
    // as given, without lower-casing.
    if (it == torrents_.end() || !serves(it->second, idx)) return NotFound{};
    handle = it->second.handle;
  }
  auto stream = handle->open_stream(idx);
  if (!stream) return std::move(stream).error();
  return std::move(*stream);
}

// The outer optional is empty when there is no entry, the inner one when the entry is in use.
std::optional<std::optional<Clock::time_point>> TorrentEngine::released_at(const std::string& hash) {
  std::lock_guard lock(mutex_);
  auto it = torrents_.find(hash);
  if (it == torrents_.end()) return std::nullopt;
  return it->second.released_at;
}

bool TorrentEngine::open_waits_for_removal(const std::string& hash) {
  std::lock_guard lock(mutex_);
  auto it = removals_.find(hash);
  return it != removals_.end() && it->second.waiting_opens > 0;
}

}  // namespace vorla::torrent
