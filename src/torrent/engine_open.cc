// Opening a torrent: reuse, metadata, file choice, eviction, add, the wait
// until live and the URL.
#include <algorithm>
#include <thread>

#include "base/text.h"
#include "torrent/eviction.h"
#include "torrent/mime.h"
#include "torrent/select.h"
#include "torrent/stream_url.h"
#include "torrent/torrent_engine.h"

namespace vorla::torrent {
namespace {

std::vector<FileCandidate> candidates_of(const std::vector<TorrentFile>& files) {
  std::vector<FileCandidate> out;
  out.reserve(files.size());
  for (const auto& f : files) out.push_back(FileCandidate{utf8_lossy(f.path), f.len, f.pad});
  return out;
}

}  // namespace

ErrorOr<StreamInfo> TorrentEngine::open(const InfoHash& hash, const OpenRequest& request,
                                        Clock::time_point deadline) {
  for (;;) {
    auto attempt = TRY(open_once(hash, request, deadline));
    if (auto* info = std::get_if<StreamInfo>(&attempt)) return std::move(*info);
    if (Clock::now() >= deadline) return fail(kOpenTimedOut);
  }
}

TorrentEngine::Attempt TorrentEngine::open_once(const InfoHash& id, const OpenRequest& request,
                                                Clock::time_point deadline) {
  const std::string& hash = id.key;
  if (!await_removal(hash, deadline)) return fail(kOpenTimedOut);

  // 1. Reuse the open torrent for its main file.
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
      if (auto it = torrents_.find(hash); it != torrents_.end() && it->second.handle == mapped)
        it->second.released_at.reset();
    }
    return finish_open(hash, mapped, mapped_idx, deadline);
  }

  // 2-3. Metadata.
  std::vector<std::string> trackers = tracker_urls(request.sources);
  auto answer = session_->list_only(engine_magnet(id, trackers), trackers, deadline);
  if (!answer) return fail("resolving torrent metadata: " + answer.error());
  if (std::holds_alternative<Expired>(*answer)) return fail(kOpenTimedOut);
  if (auto* managed = std::get_if<Managed>(&*answer)) {
    const auto& handle = managed->torrent;
    auto files = handle->files();
    if (!files) return fail("torrent is not resolved");
    auto chosen = TRY(select_file(candidates_of(*files), request.file_index, request.name));
    bool served = false;
    {
      std::lock_guard lock(mutex_);
      auto it = torrents_.find(hash);
      served = it != torrents_.end() && it->second.handle == handle && serves(it->second, chosen);
    }
    // Another file of an open torrent: downloaded too, and served beside the
    // files answered before, whose players may still be streaming.
    if (!served) {
      if (auto wanted = handle->want_file(chosen); !wanted) return fail("adding torrent: " + wanted.error());
    }
    {
      std::lock_guard lock(mutex_);
      if (!serve_locked(hash, handle, chosen)) return Superseded{};
    }
    return finish_open(hash, handle, chosen, deadline);
  }
  auto& listed = std::get<ListOnly>(*answer);

  // 4-5. File choice.
  auto chosen = TRY(select_file(candidates_of(listed.files), request.file_index, request.name));

  // 6. Room in the cache.
  make_room(listed.files[chosen].len, deadline);
  if (Clock::now() >= deadline) return fail(kOpenTimedOut);

  // 7. Add for download of the chosen file.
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
    if (!serve_locked(hash, handle, chosen)) return Superseded{};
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

bool TorrentEngine::await_removal(const std::string& hash, Clock::time_point deadline) {
  for (;;) {
    std::shared_ptr<Signal> done;
    {
      std::lock_guard lock(mutex_);
      auto it = removals_.find(hash);
      if (it == removals_.end()) return true;
      done = it->second.done;
      ++it->second.waiting_opens;
    }
    bool finished = done->wait_until(deadline);
    {
      std::lock_guard lock(mutex_);
      if (auto it = removals_.find(hash); it != removals_.end() && it->second.done == done)
        --it->second.waiting_opens;
    }
    if (!finished) return false;
  }
}

bool TorrentEngine::serve_locked(const std::string& hash, const std::shared_ptr<BtTorrent>& handle,
                                 std::uint64_t file_idx) {
  // The map entry leaves before the session lets the torrent go, and the
  // removal stays listed until the session has: between them, one of the
  // two tells.
  if (removals_.contains(hash) || handle->removed()) return false;
  // Being deleted under another of its names (a hybrid torrent's other
  // hash): this name waits for that deletion too.
  auto other = std::find_if(removals_.begin(), removals_.end(),
                            [&](const auto& removal) { return removal.second.handle == handle; });
  if (other != removals_.end()) {
    auto done = other->second.done;
    removals_.emplace(hash, Removal{std::move(done), handle, 0});
    return false;
  }
  auto it = torrents_.find(hash);
  if (it == torrents_.end() || it->second.handle != handle) {
    torrents_[hash] = TorrentEntry{file_idx, handle, std::nullopt, false, {file_idx}};
    return true;
  }
  TorrentEntry& entry = it->second;
  entry.released_at.reset();
  if (!serves(entry, file_idx)) entry.served.push_back(file_idx);
  return true;
}

void TorrentEngine::make_room(std::uint64_t wanted, Clock::time_point deadline) {
  while (Clock::now() < deadline) {
    std::vector<std::shared_ptr<BtTorrent>> handles;
    std::vector<EvictionEntry> entries;
    {
      std::lock_guard lock(mutex_);
      // Each torrent once, whatever the number of its names.
      for (auto& torrent : torrents_locked()) {
        handles.push_back(torrent.handle);
        entries.push_back(EvictionEntry{torrent.names.front(), torrent.released_at});
      }
    }
    auto candidate = eviction_candidate(entries);
    if (!candidate) return;
    // Measured without the map lock: status and release on the main thread
    // never wait for the engine's answers.
    std::uint64_t held = 0;
    for (const auto& handle : handles) {
      std::uint64_t bytes = handle->summary().bytes_held;
      held = held > UINT64_MAX - bytes ? UINT64_MAX : held + bytes;
    }
    if (!over_budget(held, wanted, config_.cache_budget)) return;
    // The open's answer must not wait past its deadline for the deletion.
    evict(*candidate, deadline);
  }
}

TorrentEngine::Attempt TorrentEngine::finish_open(const std::string& hash,
                                                              const std::shared_ptr<BtTorrent>& handle,
                                                              std::uint64_t file_idx, Clock::time_point deadline) {
  // 9. Wait until live; the state is looked at once more at the deadline.
  for (;;) {
    auto summary = handle->summary();
    if (summary.state == TorrentState::live) break;
    if (summary.state == TorrentState::error) return fail("torrent error: " + summary.error.value_or(""));
    auto now = Clock::now();
    if (now >= deadline) return fail(kOpenTimedOut);
    std::this_thread::sleep_until(std::min(deadline, now + poll_period_));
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
    // Only a URL that the server answers: a torrent removed meanwhile is
    // opened anew.
    std::lock_guard lock(mutex_);
    auto it = torrents_.find(hash);
    if (it == torrents_.end() || it->second.handle != handle || !serves(it->second, file_idx)) return Superseded{};
    it->second.answered = true;
    // In use from now on, even if a concurrent open of the hash failed and
    // marked it released meanwhile: the reaper must not take it mid-play.
    it->second.released_at.reset();
  }
  return info;
}

}  // namespace vorla::torrent
