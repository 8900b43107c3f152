#include "torrent/lt_session.h"

#include <libtorrent/address.hpp>
#include <libtorrent/magnet_uri.hpp>
#include <libtorrent/settings_pack.hpp>
#include <libtorrent/torrent_status.hpp>

#include <boost/asio/post.hpp>

#include <algorithm>

#include "torrent/lt_peer_plugins.h"
#include "torrent/lt_settings.h"

namespace vorla::torrent {
namespace {

std::string endpoint_text(const lt::tcp::endpoint& ep) {
  std::string addr = ep.address().to_string();
  if (ep.address().is_v6()) addr = "[" + addr + "]";
  return addr + ":" + std::to_string(ep.port());
}

std::optional<lt::tcp::endpoint> parse_endpoint(std::string_view text) {
  std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string host(text.substr(0, colon));
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  int port = 0;
  for (char c : text.substr(colon + 1)) {
    if (c < '0' || c > '9' || port > 65535) return std::nullopt;
    port = port * 10 + (c - '0');
  }
  if (port <= 0 || port > 65535) return std::nullopt;
  lt::error_code ec;
  auto addr = lt::make_address(host, ec);
  if (ec) return std::nullopt;
  return lt::tcp::endpoint(addr, static_cast<std::uint16_t>(port));
}

}  // namespace

Lease::~Lease() { session->release_lease(torrent); }

NetworkThread LtSession::network_thread() {
  return [weak = weak_from_this()](std::function<void()> task) {
    if (auto self = weak.lock()) boost::asio::post(self->session_.get_context(), std::move(task));
  };
}

ErrorOr<ListAnswer> LtSession::list_only(const std::string& magnet, const std::vector<std::string>& trackers,
                                         Clock::time_point deadline) {
  lt::error_code ec;
  lt::add_torrent_params params = lt::parse_magnet_uri(magnet, ec);
  if (ec) return fail(ec.message());
  // A torrent named by its v2 hash alone goes by that hash cut to 20 bytes,
  // as the engine's own map keys it.
  const auto& named = params.info_hashes;
  std::string hash = hex_of(named.has_v1() ? named.v1 : named.get(lt::protocol_version::V2));
  std::shared_ptr<LtTorrent> torrent;
  bool waited = false;
  for (;;) {
    std::unique_lock lock(mutex_);
    if (auto it = by_hash_.find(hash); it != by_hash_.end()) {
      torrent = it->second;
      if (torrent->promoted) return Managed{torrent};
    } else if (!waited && deletions_.pending(hash)) {
      // The earlier torrent's files are still being deleted from the save
      // path that this one gets: wait for that, then look again.
      lock.unlock();
      waited = true;
      deletions_.wait_settled(hash, std::min(deadline, Clock::now() + delete_wait_));
      if (Clock::now() >= deadline) return Expired{};
      continue;
    } else {
      for (const auto& url : trackers)
        if (std::find(params.trackers.begin(), params.trackers.end(), url) == params.trackers.end())
          params.trackers.push_back(url);
      params.save_path = (root_ / hash).string();
      params.flags &= ~(lt::torrent_flags::paused | lt::torrent_flags::auto_managed);
      params.flags |= lt::torrent_flags::default_dont_download;
      // In upload mode libtorrent tells no peer it is interested until a
      // file is chosen. Without it, it says interested and at once not
      // interested when the metadata arrives, and a seeder that unchoked us
      // for the first may choke us for the second and unchoke us again
      // only at a later choke round: rtorrent took half a minute.
      params.flags |= lt::torrent_flags::upload_mode;
      // Added under the lock so the alert pump finds the torrent registered.
      lt::torrent_handle h = session_.add_torrent(std::move(params), ec);
      if (ec) return fail(ec.message());
      if (auto known = by_handle_.find(h); known != by_handle_.end()) {
        // A hybrid torrent already here under its other hash: libtorrent
        // answers the torrent it has, which must keep its one record (its
        // alerts, its single removal).
        torrent = known->second;
        if (torrent->promoted) return Managed{torrent};
      } else {
        torrent = std::make_shared<LtTorrent>(h, hash, root_ / hash, readahead_, network_thread());
        by_hash_[hash] = torrent;
        by_handle_[h] = torrent;
      }
    }
    ++torrent->leases;
    break;
  }
  auto lease = std::make_shared<Lease>(shared_from_this(), torrent);
  std::string error;
  for (;;) {
    auto outcome = torrent->wait_metadata(deadline, error);
    if (outcome == LtTorrent::MetadataWait::expired) return Expired{};
    if (outcome == LtTorrent::MetadataWait::failed) return fail(error);
    if (outcome == LtTorrent::MetadataWait::ready) break;
    // Merged with the torrent of the hybrid's other name: wait for the one
    // that took its place, which the lease now stands for.
    std::lock_guard lock(mutex_);
    auto next = current_locked(torrent);
    if (next == torrent) return fail("torrent was removed");
    if (next->promoted) return Managed{next};
    torrent = std::move(next);
  }
  ListOnly answer;
  answer.files = *torrent->files();
  std::vector<lt::peer_info> peers;
  try {
    torrent->handle().get_peer_info(peers);
  } catch (const std::exception&) {
  }
  for (const auto& peer : peers) answer.peers.push_back(endpoint_text(peer.ip));
  answer.metainfo = std::move(lease);
  return answer;
}

ErrorOr<std::shared_ptr<BtTorrent>> LtSession::add(const ListOnly& source, const AddOptions& options) {
  auto lease = std::static_pointer_cast<Lease>(source.metainfo);
  if (!lease || lease->session.get() != this) return fail("metadata of another session");
  std::lock_guard lock(mutex_);
  auto torrent = current_locked(lease->torrent);
  if (torrent->erased) return fail("torrent was removed");
  if (torrent->promoted) {
    // Added meanwhile by another open, perhaps for another file.
    TRY(torrent->want_file(options.file_index));
    return std::shared_ptr<BtTorrent>(torrent);
  }
  auto ti = torrent->info();
  if (!ti) return fail("torrent metadata is not resolved");
  if (options.file_index >= static_cast<std::uint64_t>(ti->num_files()))
    return fail("file " + std::to_string(options.file_index) + " is not in the torrent");
  try {
    const auto& h = torrent->handle();
    std::vector<lt::download_priority_t> priorities(static_cast<std::size_t>(ti->num_files()), lt::dont_download);
    priorities[options.file_index] = lt::default_priority;
    h.prioritize_files(priorities);
    // Playback reads from the front; after a seek the reader's read-ahead
    // goes first (lt_torrent.h).
    h.set_flags(lt::torrent_flags::sequential_download);
    h.unset_flags(lt::torrent_flags::upload_mode);
    for (const auto& url : options.trackers) h.add_tracker(lt::announce_entry(url));
    for (const auto& peer : options.peers)
      if (auto ep = parse_endpoint(peer)) h.connect_peer(*ep);
    // The torrent counted as finished while nothing was wanted; let the
    // trackers hear that it downloads again.
    h.force_reannounce();
  } catch (const std::exception& e) {
    return fail(e.what());
  }
  torrent->promoted = true;
  return std::shared_ptr<BtTorrent>(torrent);
}

std::shared_ptr<const Signal> LtSession::remove(const std::shared_ptr<BtTorrent>& bt) {
  auto done = std::make_shared<Signal>();
  auto torrent = std::dynamic_pointer_cast<LtTorrent>(bt);
  if (!torrent) {
    done->set();
    return done;
  }
  std::lock_guard lock(mutex_);
  if (torrent->erased) {
    done->set();
    return done;
  }
  return delete_locked(torrent);
}

ErrorOr<std::shared_ptr<BtSession>> make_libtorrent_session(const std::filesystem::path& download_folder,
                                                            const SessionSettings& settings) {
  lt::settings_pack pack = session_settings_pack(settings);
  try {
    lt::session_params params(std::move(pack));
    params.extensions.push_back(make_request_recovery_plugin());
    params.extensions.push_back(make_early_interest_plugin());
    params.extensions.push_back(make_no_fast_extension_plugin());
    params.extensions.push_back(make_transport_plugin());
    return std::shared_ptr<BtSession>(std::make_shared<LtSession>(std::move(params), download_folder, settings));
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}

}  // namespace vorla::torrent
