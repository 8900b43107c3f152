// Which transport our connections to peers take: TCP first, uTP for a peer
// that takes no TCP.
//
// libtorrent tries uTP first for every peer and falls back to TCP only after
// the uTP attempt has timed out: a peer that speaks only TCP (rtorrent, many
// seedboxes) answers no uTP packet, on loopback no less than elsewhere, and
// the TCP retry then waits for libtorrent's connect round, which comes once
// a second. torrent_open against such a peer took 1.2-2.1 s where a plain
// TCP client had the metadata in 15-60 ms. libtorrent makes one connection
// per peer at a time, so the two transports cannot race.
//
// libtorrent chooses the transport of each connection it opens from the
// session's outgoing uTP switch and a mark on the peer's entry in the
// torrent's peer list (lt_known_peers.h) that says to try it over uTP. Every
// new entry has the mark, and libtorrent takes it off after a uTP attempt:
// after a failed one it reconnects over TCP at once; after one that worked
// the entry says the peer takes uTP, and later connections go over uTP.
// The switch alone cannot choose per peer: while it was on for the sake of
// one peer, every new peer of every torrent was dialled over uTP first (a
// TCP-only seeder took 2 s instead of 10-20 ms to open beside a peer that
// reset TCP in another torrent's swarm).
//
// So the switch stays on (libtorrent's default), and the mark is taken off
// every entry as libtorrent makes it or marks it again: when a tracker, the
// DHT, peer exchange or the engine itself tell the torrent of a peer, and
// when a connection that a peer opened to us ends. Connections to those
// peers go over TCP, and incoming uTP is taken as before.
//
// A peer whose TCP connection ends before its BitTorrent handshake arrived
// is owed a uTP attempt: its entry is marked, so that libtorrent's next try
// of it goes over uTP. The mark is taken off again when that try has not come
// within kOwedFor.
//
// A peer that refused the TCP connection or took it and closed it at once
// (a seeder that listens only for uTP does) is tried over uTP at once, not
// at libtorrent's next try of it: that comes only after the reconnect time,
// and a stream waited for it (1.4-2 s of the open). Its entry forgets when it
// last connected, as libtorrent itself has peers tried again soon, and the
// next connect round (within a second) takes it; no other peer's reconnect
// time changes. A peer gets one such attempt until it answers a connection
// of ours again: when the uTP attempt fails as well, libtorrent goes on
// over TCP at once and the peer then waits for libtorrent's next try, so the
// two transports are never tried by turns without a pause.
#include <libtorrent/extensions.hpp>
#include <libtorrent/peer_connection_handle.hpp>
#include <libtorrent/peer_info.hpp>
#include <libtorrent/session_handle.hpp>
#include <libtorrent/torrent_handle.hpp>
#include <libtorrent/torrent_peer.hpp>

#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>

#include <chrono>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "torrent/lt_known_peers.h"
#include "torrent/lt_peer_plugins.h"

namespace vorla::torrent {
namespace {

using Clock = std::chrono::steady_clock;

// The peer turned our TCP connection away before the handshake, as a peer
// that listens only for uTP does; not a time-out or a close of our own.
bool turned_away(const lt::error_code& ec) {
  return ec == boost::asio::error::connection_refused || ec == boost::asio::error::connection_reset ||
         ec == boost::asio::error::eof;
}

// libtorrent tries a failed peer again after (failures + 1) times its
// reconnect time (lt_settings.cc) and at its next connect round after that:
// well within this.
constexpr auto kOwedFor = std::chrono::seconds(15);

// One torrent's peers. Everything runs on libtorrent's network thread.
class TorrentTransports final : public lt::torrent_plugin, public std::enable_shared_from_this<TorrentTransports> {
 public:
  TorrentTransports(lt::session_handle session, lt::torrent_handle torrent)
      : session_(std::move(session)), torrent_(std::move(torrent)) {}

  // Peers given with the torrent when it was added, which libtorrent takes
  // in before the plugins come, go over TCP too.
  void start() {
    for_each_known_peer(torrent_, [](lt::torrent_peer& entry) { entry.supports_utp = false; });
  }

  void on_add_peer(const lt::tcp::endpoint& peer, lt::peer_source_flags_t, lt::add_peer_flags_t flags) override {
    if (flags & filtered) return;
    if (lt::torrent_peer* entry = known_peer(torrent_, peer)) entry->supports_utp = owed_.contains(peer);
  }

  std::shared_ptr<lt::peer_plugin> new_connection(const lt::peer_connection_handle& connection) override {
    if (connection.type() != lt::connection_type::bittorrent) return nullptr;
    if (!connection.is_outgoing()) return std::make_shared<Incoming>(weak_from_this(), connection);
    lt::peer_info info;
    connection.get_peer_info(info);
    bool utp = (info.flags & lt::peer_info::utp_socket) != 0;
    attempt_started(connection, utp);
    return std::make_shared<Attempt>(weak_from_this(), connection, utp);
  }

  // Owed attempts that libtorrent did not start in time: the peer goes back
  // to TCP.
  void expire(Clock::time_point now) {
    for (auto it = owed_.begin(); it != owed_.end();) {
      if (now < it->second) {
        ++it;
        continue;
      }
      lt::torrent_peer* entry = known_peer(torrent_, it->first);
      if (entry && !entry->connection) entry->supports_utp = false;
      it = owed_.erase(it);
    }
  }

 private:
  // Sees whether a connection we opened got as far as the peer's handshake.
  class Attempt final : public lt::peer_plugin {
   public:
    Attempt(std::weak_ptr<TorrentTransports> torrent, lt::peer_connection_handle connection, bool utp)
        : torrent_(std::move(torrent)), connection_(std::move(connection)), utp_(utp) {}
    bool on_handshake(lt::span<const char>) override {
      answered_ = true;
      if (auto torrent = torrent_.lock()) torrent->answered(connection_.remote());
      return true;
    }
    void on_disconnect(const lt::error_code& ec) override {
      if (answered_ || utp_) return;
      if (auto torrent = torrent_.lock()) torrent->tcp_unanswered(connection_, ec);
    }

   private:
    std::weak_ptr<TorrentTransports> torrent_;
    lt::peer_connection_handle connection_;
    bool utp_;
    bool answered_ = false;
  };

  // A connection the peer opened: libtorrent gave its entry, new or not,
  // the uTP mark, which is taken off before the entry can be dialled.
  class Incoming final : public lt::peer_plugin {
   public:
    Incoming(std::weak_ptr<TorrentTransports> torrent, lt::peer_connection_handle connection)
        : torrent_(std::move(torrent)), connection_(std::move(connection)) {}
    void on_disconnect(const lt::error_code&) override {
      auto torrent = torrent_.lock();
      lt::torrent_peer* entry = entry_of(connection_);
      if (torrent && entry) entry->supports_utp = torrent->owed_.contains(endpoint_of(*entry));
    }

   private:
    std::weak_ptr<TorrentTransports> torrent_;
    lt::peer_connection_handle connection_;
  };

  void answered(const lt::tcp::endpoint& peer) { retried_at_once_.erase(peer); }

  // A TCP attempt in place of an owed uTP one (libtorrent could not open
  // uTP) settles the debt as well: the peer waits for its next try.
  void attempt_started(const lt::peer_connection_handle& connection, bool utp) {
    auto it = owed_.find(connection.remote());
    if (it == owed_.end()) return;
    owed_.erase(it);
    if (lt::torrent_peer* entry = entry_of(connection); entry && !utp) entry->supports_utp = false;
  }

  // Called before libtorrent books the failure on the peer's entry. A
  // connection that libtorrent follows at once with one that tries the other
  // handshake leaves the debt to that one.
  void tcp_unanswered(const lt::peer_connection_handle& connection, const lt::error_code& ec) {
    if (reconnects_at_once(connection)) return;
    const lt::tcp::endpoint peer = connection.remote();
    owed_[peer] = Clock::now() + kOwedFor;
    if (lt::torrent_peer* entry = entry_of(connection)) entry->supports_utp = true;
    if (!turned_away(ec) || !retried_at_once_.insert(peer).second) return;
    // Once libtorrent has booked the failure (its time and count) on the
    // entry: posted, so it runs after the disconnect has been handled.
    boost::asio::post(session_.get_context(), [weak = weak_from_this(), peer] {
      if (auto self = weak.lock()) self->retry_at_once(peer);
    });
  }

  // The entry forgets when it last connected, as for a peer never tried:
  // the next connect round may take it whatever the reconnect time.
  void retry_at_once(const lt::tcp::endpoint& peer) {
    if (!owed_.contains(peer)) return;
    lt::torrent_peer* entry = known_peer(torrent_, peer);
    if (entry && !entry->connection) entry->last_connected = 0;
  }

  lt::session_handle session_;
  lt::torrent_handle torrent_;
  // Peers owed a uTP attempt, until when.
  std::map<lt::tcp::endpoint, Clock::time_point> owed_;
  // Peers owed a uTP attempt at once since they last answered a
  // connection of ours: one such attempt until one answers.
  std::set<lt::tcp::endpoint> retried_at_once_;
};

class TransportChoice final : public lt::plugin {
 public:
  void added(const lt::session_handle& session) override { session_ = session; }
  lt::feature_flags_t implemented_features() override { return tick_feature; }

  std::shared_ptr<lt::torrent_plugin> new_torrent(const lt::torrent_handle& torrent, lt::client_data_t) override {
    auto plugin = std::make_shared<TorrentTransports>(session_, torrent);
    plugin->start();
    torrents_.push_back(plugin);
    return plugin;
  }

  void on_tick() override {
    auto now = Clock::now();
    std::erase_if(torrents_, [&](const std::weak_ptr<TorrentTransports>& weak) {
      auto torrent = weak.lock();
      if (torrent) torrent->expire(now);
      return !torrent;
    });
  }

 private:
  lt::session_handle session_;
  std::vector<std::weak_ptr<TorrentTransports>> torrents_;
};

}  // namespace

std::shared_ptr<lt::plugin> make_transport_plugin() { return std::make_shared<TransportChoice>(); }

}  // namespace vorla::torrent
