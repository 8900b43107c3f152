#include "torrent/torrent_engine.h"

#include <bits/hash_bytes.h>
#include <openssl/rand.h>

#include <condition_variable>
#include <thread>

#include "base/folders.h"
#include "base/log.h"
#include "base/text.h"
#include "base/thread_name.h"
#include "platform/runtime.h"
#include "torrent/access_token.h"
#include "torrent/eviction.h"
#include "torrent/mime.h"
#include "torrent/select.h"
#include "torrent/stream_url.h"

namespace vorla::torrent {
namespace fs = std::filesystem;

namespace {

std::size_t random_seed() {
  std::size_t seed = 0;
  if (RAND_bytes(reinterpret_cast<unsigned char*>(&seed), sizeof seed) != 1)
    seed = static_cast<std::size_t>(Clock::now().time_since_epoch().count());
  return seed;
}

const char* state_text(TorrentState state) {
  switch (state) {
    case TorrentState::initializing: return "initializing";
    case TorrentState::live: return "live";
    case TorrentState::paused: return "paused";
    case TorrentState::error: return "error";
  }
  return "error";
}

std::vector<FileCandidate> candidates_of(const std::vector<TorrentFile>& files) {
  std::vector<FileCandidate> out;
  out.reserve(files.size());
  for (const auto& f : files) out.push_back(FileCandidate{utf8_lossy(f.path), f.len, f.pad});
  return out;
}

}  // namespace

std::size_t KeyedHash::operator()(const std::string& key) const {
  return std::_Hash_bytes(key.data(), key.size(), seed);
}

bool is_expired(const TorrentEntry& entry, std::chrono::milliseconds grace, Clock::time_point now) {
  return entry.released_at && now - *entry.released_at >= grace;
}

struct TorrentEngine::ReaperControl {
  std::mutex mutex;
  std::condition_variable cv;
  bool stop = false;
};

TorrentEngine::TorrentEngine(EngineConfig config, const EngineOptions& options, std::shared_ptr<BtSession> session)
    : config_(std::move(config)),
      delete_timeout_(options.delete_timeout),
      poll_period_(options.open_poll_period),
      session_(std::move(session)),
      torrents_(16, KeyedHash{random_seed()}),
      reaper_(std::make_shared<ReaperControl>()) {}

TorrentEngine::~TorrentEngine() {
  {
    std::lock_guard lock(reaper_->mutex);
    reaper_->stop = true;
  }
  reaper_->cv.notify_all();
  if (server_) server_->stop();
}

ErrorOr<std::shared_ptr<TorrentEngine>> TorrentEngine::start(const EngineOptions& options) {
  fs::path cache_dir;
  if (options.cache_dir) {
    cache_dir = *options.cache_dir;
  } else {
    cache_dir = TRY(app_local_data_dir()) / "torrents";
  }
  write_log_line("torrent: starting engine, cache " + cache_dir.string());

  EngineConfig config;
  config.cache_dir = cache_dir;
  config.upload_limit = options.upload_limit;
  config.idle_grace = options.idle_grace;
  config.open_timeout = options.open_timeout;
  config.cache_budget = options.cache_budget;

  // Downloads never outlive a run.
  auto prepared = weft::Runtime::global()
                      .spawn_blocking([&]() -> ErrorOr<void> {
                        std::error_code ec;
                        if (fs::symlink_status(cache_dir, ec).type() != fs::file_type::not_found && !ec)
                          fs::remove_all(cache_dir, ec);
                        ec.clear();
                        fs::create_directories(cache_dir, ec);
                        if (ec) return fail("creating the torrent cache dir: " + os_error_text(ec.value()));
                        return {};
                      })
                      .get();
  TRY(std::move(prepared));

  SessionSettings settings = options.session;
  settings.upload_limit = config.upload_limit;
  auto session = options.make_session ? options.make_session(cache_dir, settings)
                                      : make_libtorrent_session(cache_dir, settings);
  if (!session) return fail("starting the torrent session: " + session.error());

  auto token = TRY(random_token());
  std::shared_ptr<TorrentEngine> engine(new TorrentEngine(std::move(config), options, std::move(*session)));
  engine->server_ = std::make_unique<StreamServer>(std::move(token), std::weak_ptr<StreamSource>(engine));
  if (auto bound = engine->server_->bind(); !bound) return fail("binding the stream server: " + bound.error());
  TRY(engine->server_->read_addr());
  engine->server_->start();
  engine->start_reaper(options.reaper_period);
  return engine;
}

void TorrentEngine::start_reaper(std::chrono::milliseconds period) {
  weft::Runtime::global().spawn([weak = weak_from_this(), control = reaper_, period] {
    set_thread_name("torrent-reaper");
    for (;;) {
      {
        std::unique_lock lock(control->mutex);
        if (control->cv.wait_for(lock, period, [&] { return control->stop; })) break;
      }
      auto engine = weak.lock();
      if (!engine) break;
      engine->reap_released();
    }
    set_thread_name("rt-task");
  });
}

// ---- open ----

ErrorOr<StreamInfo> TorrentEngine::open(const std::string& hash, const OpenRequest& request,
                                        Clock::time_point deadline) {
  // 1. Reuse an open torrent of the same file.
  std::shared_ptr<BtTorrent> mapped;
  std::uint64_t mapped_idx = 0;
  {
    std::lock_guard lock(mutex_);
    if (auto it = torrents_.find(hash); it != torrents_.end()) {
      mapped = it->second.handle;
      mapped_idx = it->second.file_idx;
    }
  }
  if (mapped && (!request.file_index || *request.file_index == mapped_idx)) {
    {
      std::lock_guard lock(mutex_);
      if (auto it = torrents_.find(hash); it != torrents_.end()) it->second.released_at.reset();
    }
    return finish_open(hash, mapped, mapped_idx, deadline);
  }

  // 2-3. Metadata.
  std::vector<std::string> trackers = tracker_urls(request.sources);
  auto answer = session_->list_only(engine_magnet(hash, trackers), trackers, deadline);
  if (!answer) return fail("resolving torrent metadata: " + answer.error());
  if (std::holds_alternative<Expired>(*answer)) return fail(kOpenTimedOut);
  if (auto* managed = std::get_if<Managed>(&*answer)) {
    auto files = managed->torrent->files();
    if (!files) return fail("torrent is not resolved");
    auto chosen = TRY(select_file(candidates_of(*files), request.file_index, request.name));
    bool switch_file = false;
    {
      std::lock_guard lock(mutex_);
      if (auto it = torrents_.find(hash); it != torrents_.end()) {
        it->second.released_at.reset();
        switch_file = it->second.handle == managed->torrent && it->second.file_idx != chosen;
      }
    }
    if (switch_file) {
      // Another file of an open torrent: download it too and serve it under
      // the entry from now on, so the URL answered here works.
      if (auto wanted = managed->torrent->want_file(chosen); !wanted) return fail("adding torrent: " + wanted.error());
      std::lock_guard lock(mutex_);
      if (auto it = torrents_.find(hash); it != torrents_.end() && it->second.handle == managed->torrent)
        it->second.file_idx = chosen;
    }
    return finish_open(hash, managed->torrent, chosen, deadline);
  }
  auto& listed = std::get<ListOnly>(*answer);

  // 4-5. File choice.
  auto chosen = TRY(select_file(candidates_of(listed.files), request.file_index, request.name));

  // 6. Room in the cache.
  make_room(listed.files[chosen].len, deadline);
  if (Clock::now() >= deadline) return fail(kOpenTimedOut);

  // 7. Add for download of the chosen file only.
  AddOptions add;
  add.file_index = chosen;
  add.sub_folder = hash;
  add.peers = listed.peers;
  add.trackers = trackers;
  auto added = session_->add(listed, add);
  if (!added) return fail("adding torrent: " + added.error());
  std::shared_ptr<BtTorrent> handle = *added;

  // 8. Record.
  {
    std::lock_guard lock(mutex_);
    torrents_[hash] = TorrentEntry{chosen, handle, std::nullopt, false};
  }

  auto result = finish_open(hash, handle, chosen, deadline);
  if (!result) {
    // Nobody got a URL for it, and nobody would ever release it: let the
    // reaper take it after the grace period unless it is opened again.
    std::lock_guard lock(mutex_);
    if (auto it = torrents_.find(hash); it != torrents_.end() && it->second.handle == handle &&
                                        !it->second.answered && !it->second.released_at)
      it->second.released_at = Clock::now();
  }
  return result;
}

void TorrentEngine::make_room(std::uint64_t wanted, Clock::time_point deadline) {
  while (Clock::now() < deadline) {
    std::uint64_t held = 0;
    std::vector<EvictionEntry> entries;
    {
      std::lock_guard lock(mutex_);
      for (const auto& [key, entry] : torrents_) {
        std::uint64_t bytes = entry.handle->stats().bytes_held;
        held = held > UINT64_MAX - bytes ? UINT64_MAX : held + bytes;
        entries.push_back(EvictionEntry{key, entry.released_at});
      }
    }
    auto candidate = eviction_candidate(entries);
    if (!candidate || !over_budget(held, wanted, config_.cache_budget)) return;
    evict(*candidate);
  }
}

ErrorOr<StreamInfo> TorrentEngine::finish_open(const std::string& hash, const std::shared_ptr<BtTorrent>& handle,
                                               std::uint64_t file_idx, Clock::time_point deadline) {
  // 9. Wait until live.
  for (;;) {
    auto stats = handle->stats();
    if (stats.state == TorrentState::live) break;
    if (stats.state == TorrentState::error) return fail("torrent error: " + stats.error.value_or(""));
    if (Clock::now() + poll_period_ > deadline) {
      std::this_thread::sleep_until(deadline);
      return fail(kOpenTimedOut);
    }
    std::this_thread::sleep_for(poll_period_);
  }
  // 10. Result.
  auto files = handle->files();
  if (!files || file_idx >= files->size()) return fail("torrent is not resolved");
  const TorrentFile& file = (*files)[file_idx];
  auto addr = server_->addr();
  StreamInfo info;
  info.file_name = utf8_lossy(file.name);
  info.url = stream_url(addr.value_or(""), server_->token(), hash, file_idx, info.file_name);
  info.info_hash = hash;
  info.file_idx = file_idx;
  info.file_len = file.len;
  info.mime = mime_for_file_name(info.file_name);
  {
    std::lock_guard lock(mutex_);
    if (auto it = torrents_.find(hash); it != torrents_.end() && it->second.handle == handle)
      it->second.answered = true;
  }
  return info;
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
  if (stats.state == TorrentState::error && !status.error) status.error = "";
  if (stats.live) {
    status.peers_live = stats.live->peers_live;
    status.peers_seen = stats.live->peers_seen;
    status.download_bps = stats.live->download_bps;
    status.upload_bps = stats.live->upload_bps;
  }
  if (file_idx < stats.file_progress.size()) status.file_done = stats.file_progress[file_idx];
  if (auto files = handle->files(); files && file_idx < files->size()) status.file_len = (*files)[file_idx].len;
  return status;
}

void TorrentEngine::release(const std::string& info_hash) {
  std::string key = ascii_lower(info_hash);
  std::lock_guard lock(mutex_);
  if (auto it = torrents_.find(key); it != torrents_.end()) it->second.released_at = Clock::now();
}

bool TorrentEngine::remove(const std::string& hash, const std::function<bool(const TorrentEntry&)>& may_remove) {
  std::shared_ptr<BtTorrent> handle;
  {
    std::lock_guard lock(mutex_);
    auto it = torrents_.find(hash);
    if (it == torrents_.end()) return false;
    if (may_remove && !may_remove(it->second)) return false;
    handle = std::move(it->second.handle);
    torrents_.erase(it);
  }
  // A deletion the engine never confirms must not hold up the exit or the reaper.
  auto done = session_->remove(handle);
  done->wait_until(Clock::now() + delete_timeout_);
  return true;
}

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
  for (const auto& [key, entry] : torrents_)
    if (is_expired(entry, config_.idle_grace, now)) keys.push_back(key);
  return keys;
}

void TorrentEngine::reap_released() {
  for (const auto& key : collect_expired()) reap(key);
}

bool TorrentEngine::reap(const std::string& key) {
  // Reopened (or released anew) since the collection: keep it.
  return remove(key, [grace = config_.idle_grace](const TorrentEntry& e) { return is_expired(e, grace, Clock::now()); });
}

bool TorrentEngine::evict(const std::string& key) {
  // Reopened since the measurement: no longer a candidate.
  return remove(key, [](const TorrentEntry& e) { return e.released_at.has_value(); });
}

void TorrentEngine::shutdown() {
  for (const auto& key : collect_torrent_keys()) remove(key);
  server_->stop();
}

StreamSource::Answer TorrentEngine::open_stream(const std::string& hash, std::uint64_t idx) {
  std::shared_ptr<BtTorrent> handle;
  {
    std::lock_guard lock(mutex_);
    auto it = torrents_.find(hash);
    if (it == torrents_.end() || it->second.file_idx != idx) return NotFound{};
    handle = it->second.handle;
  }
  auto stream = handle->open_stream(idx);
  if (!stream) return std::move(stream).error();
  return std::move(*stream);
}

std::optional<std::optional<Clock::time_point>> TorrentEngine::released_at(const std::string& hash) {
  std::lock_guard lock(mutex_);
  auto it = torrents_.find(hash);
  if (it == torrents_.end()) return std::nullopt;
  return it->second.released_at;
}

}  // namespace vorla::torrent
