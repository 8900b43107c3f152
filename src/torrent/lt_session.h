// The BitTorrent engine on libtorrent-rasterbar. Only the lt_* files of the
// component see libtorrent: everything else talks to bt_engine.h.
//
// How the engine's behaviour maps onto libtorrent:
// - A metadata-only add is a real torrent in the session, added with every
//   file at priority 0 (nothing is downloaded), not paused and not
//   auto-managed (paused torrents never fetch metadata, managed ones queue),
//   in upload mode (it tells no peer it is interested in nothing, see
//   list_only); a seed hears our interest at the handshake instead
//   (lt_peer_plugins.h).
//   It stays parked while a ListOnly answer refers to it and is removed when
//   the last one is dropped without an add.
// - The add for download promotes that same torrent: the chosen file gets the
//   default priority, upload mode ends, the peers found while resolving stay
//   connected.
// - Connections we open go over TCP first, uTP only to a peer that took no
//   TCP, at once when it turned TCP away (lt_transport.cc), and without the
//   fast extension (lt_fast_extension.cc).
// - One thread pumps alerts; readers wait for the pieces they need on a
//   condition variable and are woken by piece_finished_alert. After a seek
//   the reader's pieces go first by priority (lt_torrent.cc).
// - Every removal deletes the files and is tracked until libtorrent confirms
//   it for that torrent handle; a new torrent of the same hash is added only
//   after that (bounded), since both use the same save path.
// - A hybrid torrent's v1 and v2 links added before either has its metadata
//   are two torrents until it arrives; then libtorrent fails both as
//   duplicates and hands over the metadata. One torrent named by both of its
//   hashes takes their place under both names (lt_conflicts.cc).
#pragma once

#include <libtorrent/fwd.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/session_params.hpp>
#include <libtorrent/sha1_hash.hpp>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

#include "base/text.h"
#include "torrent/bt_engine.h"
#include "torrent/lt_torrent.h"
#include "torrent/pending_deletions.h"

namespace vorla::torrent {

// A hash as lower-case hexadecimal digits.
inline std::string hex_of(const lt::sha1_hash& hash) { return hex_lower(std::string_view(hash.data(), hash.size())); }

class LtSession;

// Keeps a parked metadata-only torrent alive; dropping the last one lets it go.
struct Lease {
  Lease(std::shared_ptr<LtSession> s, std::shared_ptr<LtTorrent> t) : session(std::move(s)), torrent(std::move(t)) {}
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;
  ~Lease();
  std::shared_ptr<LtSession> session;
  std::shared_ptr<LtTorrent> torrent;
};

class LtSession final : public BtSession, public std::enable_shared_from_this<LtSession> {
 public:
  LtSession(lt::session_params params, std::filesystem::path root, const SessionSettings& settings)
      : session_(std::move(params)),
        root_(std::move(root)),
        readahead_(settings.stream_readahead),
        delete_wait_(settings.delete_wait) {
    pump_ = std::thread([this] { pump(); });
  }

  ~LtSession() override {
    stop_.store(true);
    session_.post_session_stats();  // wakes the pump
    pump_.join();
  }

  ErrorOr<ListAnswer> list_only(const std::string& magnet, const std::vector<std::string>& trackers,
                                Clock::time_point deadline) override;
  ErrorOr<std::shared_ptr<BtTorrent>> add(const ListOnly& source, const AddOptions& options) override;
  std::shared_ptr<const Signal> remove(const std::shared_ptr<BtTorrent>& torrent) override;

  void release_lease(const std::shared_ptr<LtTorrent>& leased) {
    std::lock_guard lock(mutex_);
    auto torrent = current_locked(leased);
    if (--torrent->leases > 0 || torrent->promoted || torrent->erased) return;
    delete_locked(torrent);
  }

 private:
  // Under mutex_: the torrent that stands for `torrent` now (itself, or the
  // one that took its place).
  static std::shared_ptr<LtTorrent> current_locked(std::shared_ptr<LtTorrent> torrent) {
    while (torrent->successor) torrent = torrent->successor;
    return torrent;
  }

  // Under mutex_: forgets the torrent under every name it is known by.
  void erase_locked(const std::shared_ptr<LtTorrent>& torrent) {
    torrent->erased = true;
    std::erase_if(by_hash_, [&](const auto& named) { return named.second == torrent; });
    by_handle_.erase(torrent->handle());
  }

  // Under mutex_: forgets the torrent and starts deleting it with its files.
  std::shared_ptr<Signal> delete_locked(const std::shared_ptr<LtTorrent>& torrent) {
    erase_locked(torrent);
    torrent->mark_removed();
    std::shared_ptr<Signal> done;
    if (torrent->has_info()) {
      done = deletions_.begin(torrent->hash(), torrent->handle(), torrent->save_path());
    } else {
      done = std::make_shared<Signal>();
      done->set();  // nothing on disk
    }
    session_.remove_torrent(torrent->handle(), lt::session_handle::delete_files);
    return done;
  }

  NetworkThread network_thread();

  std::shared_ptr<LtTorrent> find(const lt::torrent_handle& h) {
    std::lock_guard lock(mutex_);
    auto it = by_handle_.find(h);
    return it == by_handle_.end() ? nullptr : it->second;
  }

  // Takes libtorrent's alerts and hands them to the torrents they concern.
  void pump();

  // Two torrents of ours turned out to be one hybrid torrent (lt_conflicts.cc).
  void merge(const lt::torrent_conflict_alert& conflict);
  // The peers that libtorrent knows for the torrents, read on its network
  // thread.
  std::vector<lt::tcp::endpoint> known_peers(const std::vector<lt::torrent_handle>& torrents);

  lt::session session_;
  std::filesystem::path root_;
  std::uint64_t readahead_;
  std::atomic<bool> stop_{false};
  std::thread pump_;

  std::mutex mutex_;
  std::unordered_map<std::string, std::shared_ptr<LtTorrent>> by_hash_;
  std::unordered_map<lt::torrent_handle, std::shared_ptr<LtTorrent>> by_handle_;
  // By the torrent handle: the alert's handle refers to the removed torrent
  // even once it is gone (handles compare by the torrent they were made for).
  PendingDeletions<lt::torrent_handle> deletions_;
  std::chrono::milliseconds delete_wait_;
};

}  // namespace vorla::torrent
