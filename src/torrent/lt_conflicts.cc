// A hybrid torrent named by two links at once. A link that names only its v1
// hash and one that names only its v2 hash are two torrents to libtorrent
// until the metadata arrives; then libtorrent fails both as duplicates and
// tells both hashes. One torrent named by both takes their place, with the
// trackers and peers they had found, and the opens waiting for either go on
// with it.
#include <libtorrent/alert_types.hpp>
#include <libtorrent/torrent_info.hpp>

#include <boost/asio/post.hpp>

#include <algorithm>
#include <future>

#include "torrent/lt_known_peers.h"
#include "torrent/lt_session.h"

namespace vorla::torrent {

std::vector<lt::tcp::endpoint> LtSession::known_peers(const std::vector<lt::torrent_handle>& torrents) {
  auto found = std::make_shared<std::promise<std::vector<lt::tcp::endpoint>>>();
  auto answer = found->get_future();
  boost::asio::post(session_.get_context(), [torrents, found] {
    std::vector<lt::tcp::endpoint> peers;
    for (const auto& torrent : torrents)
      for_each_known_peer(torrent, [&](lt::torrent_peer& entry) { peers.push_back(endpoint_of(entry)); });
    found->set_value(std::move(peers));
  });
  try {
    return answer.get();
  } catch (const std::exception&) {
    return {};  // the task was dropped with the session
  }
}

void LtSession::merge(const lt::torrent_conflict_alert& conflict) {
  if (!conflict.metadata) return;
  const std::vector<lt::torrent_handle> handles = {conflict.handle, conflict.conflicting_torrent};
  std::vector<lt::tcp::endpoint> peers = known_peers(handles);

  std::lock_guard lock(mutex_);
  // Ours and still waiting for metadata; one whose last open gave up is
  // already gone.
  std::vector<std::shared_ptr<LtTorrent>> merged;
  for (const auto& handle : handles) {
    auto it = by_handle_.find(handle);
    if (it != by_handle_.end() && !it->second->promoted && !it->second->erased) merged.push_back(it->second);
  }
  if (merged.empty()) return;

  const lt::info_hash_t ids = conflict.metadata->info_hashes();
  std::vector<std::string> names;
  if (ids.has_v1()) names.push_back(hex_of(ids.v1));
  if (ids.has_v2()) names.push_back(hex_of(lt::sha1_hash(ids.v2.data())));
  if (names.empty()) return;
  // A magnet of both hashes, not the metadata: added with its metadata, the
  // torrent would want nothing from its first connection on, and a seed
  // that hears so drops it; a reconnection then took a minute. The metadata
  // comes again at once from the peers that sent it.
  lt::add_torrent_params params;
  params.info_hashes = ids;
  params.save_path = (root_ / names.front()).string();
  // As a metadata-only add (list_only).
  params.flags &= ~(lt::torrent_flags::paused | lt::torrent_flags::auto_managed);
  params.flags |= lt::torrent_flags::default_dont_download | lt::torrent_flags::upload_mode;
  params.peers = std::move(peers);
  auto add_tracker = [&](const std::string& url) {
    if (std::find(params.trackers.begin(), params.trackers.end(), url) == params.trackers.end())
      params.trackers.push_back(url);
  };
  for (const auto& tracker : conflict.metadata->trackers()) add_tracker(tracker.url);
  int leases = 0;
  for (const auto& torrent : merged) {
    leases += torrent->leases;
    names.push_back(torrent->hash());
    try {
      for (const auto& tracker : torrent->handle().trackers()) add_tracker(tracker.url);
    } catch (const std::exception&) {
    }
    // Nothing of theirs is on disk: no metadata, no files.
    erase_locked(torrent);
    session_.remove_torrent(torrent->handle());
  }
  // The removals run first on the network thread, so the add finds neither.
  lt::error_code ec;
  lt::torrent_handle h = session_.add_torrent(std::move(params), ec);
  if (ec) {
    for (const auto& torrent : merged) torrent->on_error(ec.message());
    return;
  }
  std::shared_ptr<LtTorrent> successor;
  if (auto known = by_handle_.find(h); known != by_handle_.end()) {
    successor = known->second;
  } else {
    successor = std::make_shared<LtTorrent>(h, names.front(), root_ / names.front(), readahead_, network_thread());
    by_handle_[h] = successor;
  }
  successor->leases += leases;
  for (const auto& name : names) by_hash_[name] = successor;
  for (const auto& torrent : merged) {
    torrent->successor = successor;
    torrent->mark_replaced();
  }
}

}  // namespace vorla::torrent
