// Which transport our connections to peers take: TCP first, uTP for a peer
// that takes no TCP.
//
// libtorrent tries uTP first for every peer and falls back to TCP only after
// the uTP attempt has timed out: a peer that speaks only TCP (rtorrent, many
// seedboxes) answers no uTP packet, on loopback no less than elsewhere, and
// the TCP retry then waits for libtorrent's connect round, which comes once
// a second. torrent_open against such a peer took 1.2-2.1 s where a plain
// TCP client had the metadata in 15-60 ms. Telling libtorrent that a new
// peer takes no uTP does not help (it ignores the hint for a peer it does
// not know yet), and it makes one connection per peer at a time, so the two
// transports cannot race.
//
// So the session opens its connections over TCP (lt_settings.cc turns
// outgoing uTP off), and still accepts peers that come to it over uTP. A
// peer whose TCP connection ends before its BitTorrent handshake arrived is
// owed a uTP attempt: outgoing uTP is turned on until libtorrent has started
// that attempt, and then off again. Peers that libtorrent tries while it is
// on go over uTP first, as libtorrent does by itself, and fall back to TCP
// by themselves.
//
// A peer that refused the TCP connection or took it and closed it at once
// (a seeder that listens only for uTP does) is tried over uTP at once, not
// at libtorrent's next try of it: that comes only after the reconnect time,
// and a stream waited for it (1.4-2 s of the open). libtorrent has no call
// that connects one known peer now, so for that attempt the reconnect time
// is set to nothing until the attempt has started (at the next connect
// round, a tick away), and the torrent is told of the peer again, which has
// it look for peers to connect in that round. Other peers whose reconnect
// time was still running may be tried in that round too. A peer gets one
// such attempt until it answers a connection of ours again: when the uTP
// attempt fails as well (or libtorrent could not make it over uTP), the peer
// waits for libtorrent's next try as before, so the two transports are
// never tried by turns without a pause.
#include <libtorrent/extensions.hpp>
#include <libtorrent/peer_connection_handle.hpp>
#include <libtorrent/peer_info.hpp>
#include <libtorrent/pex_flags.hpp>
#include <libtorrent/session_handle.hpp>
#include <libtorrent/settings_pack.hpp>
#include <libtorrent/torrent_handle.hpp>

#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <set>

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

// Everything runs on libtorrent's network thread.
class TransportChoice final : public lt::plugin, public std::enable_shared_from_this<TransportChoice> {
 public:
  explicit TransportChoice(int reconnect_time) : reconnect_time_(reconnect_time) {}

  void added(const lt::session_handle& session) override { session_ = session; }
  lt::feature_flags_t implemented_features() override { return tick_feature; }

  std::shared_ptr<lt::torrent_plugin> new_torrent(const lt::torrent_handle& torrent, lt::client_data_t) override {
    return std::make_shared<Torrent>(weak_from_this(), torrent);
  }

  void on_tick() override {
    auto now = Clock::now();
    std::erase_if(owed_, [&](const auto& entry) { return now >= entry.second.until; });
    apply();
  }

 private:
  // libtorrent tries a failed peer again after (failures + 1) times its
  // reconnect time (lt_settings.cc) and at its next connect round after
  // that: well within this.
  static constexpr auto kOwedFor = std::chrono::seconds(15);
  // An attempt owed at once starts at the next connect round; should it not
  // (no room for another connection), the peer waits for its next try.
  static constexpr auto kAtOnceFor = std::chrono::seconds(2);

  struct Owed {
    Clock::time_point until;
    Clock::time_point at_once_until;  // in the past: at the next try
  };

  class Torrent;

  // Sees whether a connection we opened got as far as the peer's handshake.
  class Attempt final : public lt::peer_plugin {
   public:
    Attempt(std::weak_ptr<Torrent> torrent, lt::tcp::endpoint peer, bool utp)
        : torrent_(std::move(torrent)), peer_(std::move(peer)), utp_(utp) {}
    bool on_handshake(lt::span<const char>) override {
      answered_ = true;
      if (auto torrent = torrent_.lock()) torrent->answered(peer_);
      return true;
    }
    void on_disconnect(const lt::error_code& ec) override {
      if (answered_ || utp_) return;
      if (auto torrent = torrent_.lock()) torrent->tcp_unanswered(peer_, ec);
    }

   private:
    std::weak_ptr<Torrent> torrent_;
    lt::tcp::endpoint peer_;
    bool utp_;
    bool answered_ = false;
  };

  class Torrent final : public lt::torrent_plugin, public std::enable_shared_from_this<Torrent> {
   public:
    Torrent(std::weak_ptr<TransportChoice> owner, lt::torrent_handle handle)
        : owner_(std::move(owner)), handle_(std::move(handle)) {}

    std::shared_ptr<lt::peer_plugin> new_connection(const lt::peer_connection_handle& connection) override {
      if (connection.type() != lt::connection_type::bittorrent || !connection.is_outgoing()) return nullptr;
      auto choice = owner_.lock();
      if (!choice) return nullptr;
      lt::peer_info info;
      connection.get_peer_info(info);
      bool utp = (info.flags & lt::peer_info::utp_socket) != 0;
      choice->attempt_started(connection.remote(), utp);
      return std::make_shared<Attempt>(weak_from_this(), connection.remote(), utp);
    }

    void answered(const lt::tcp::endpoint& peer) { retried_at_once_.erase(peer); }

    void tcp_unanswered(const lt::tcp::endpoint& peer, const lt::error_code& ec) {
      auto choice = owner_.lock();
      if (!choice) return;
      if (turned_away(ec) && retried_at_once_.insert(peer).second) {
        choice->owe_utp_at_once(peer, handle_);
      } else {
        choice->owe_utp(peer);
      }
    }

   private:
    std::weak_ptr<TransportChoice> owner_;
    lt::torrent_handle handle_;
    // Peers owed a uTP attempt at once since they last answered a
    // connection of ours: one such attempt until one answers.
    std::set<lt::tcp::endpoint> retried_at_once_;
  };

  void owe_utp(const lt::tcp::endpoint& peer) {
    auto now = Clock::now();
    auto& owed = owed_[peer];
    owed.until = now + kOwedFor;
    apply();
  }

  void owe_utp_at_once(const lt::tcp::endpoint& peer, const lt::torrent_handle& torrent) {
    auto now = Clock::now();
    owed_[peer] = Owed{now + kOwedFor, now + kAtOnceFor};
    apply();
    // After the settings change (posted in order): the torrent hears of the
    // peer again, which has it look for peers to connect at the next round.
    boost::asio::post(session_.get_context(), [torrent, peer] {
      try {
        torrent.connect_peer(peer, {}, lt::pex_utp);
      } catch (const std::exception&) {
        // The torrent is gone or not running: nothing to connect.
      }
    });
  }

  // A TCP attempt in place of the one owed at once (libtorrent could not use
  // uTP) still ends the wait for the round: the peer waits for its next try.
  void attempt_started(const lt::tcp::endpoint& peer, bool utp) {
    auto it = owed_.find(peer);
    if (it == owed_.end()) return;
    if (utp) {
      owed_.erase(it);
    } else {
      it->second.at_once_until = {};
    }
    apply();
  }

  // Outgoing uTP on while any attempt is owed, the reconnect time off while
  // one is owed at once.
  void apply() {
    auto now = Clock::now();
    bool utp = !owed_.empty();
    bool at_once = std::any_of(owed_.begin(), owed_.end(), [&](const auto& e) { return now < e.second.at_once_until; });
    if (utp == utp_on_ && at_once == at_once_on_) return;
    lt::settings_pack pack;
    if (utp != utp_on_) pack.set_bool(lt::settings_pack::enable_outgoing_utp, utp);
    if (at_once != at_once_on_) pack.set_int(lt::settings_pack::min_reconnect_time, at_once ? 0 : reconnect_time_);
    utp_on_ = utp;
    at_once_on_ = at_once;
    // Posted: a settings change applied from inside libtorrent's own
    // handlers would run in the middle of them.
    boost::asio::post(session_.get_context(), [session = session_, pack = std::move(pack)]() mutable {
      session.apply_settings(std::move(pack));
    });
  }

  const int reconnect_time_;
  lt::session_handle session_;
  std::map<lt::tcp::endpoint, Owed> owed_;
  bool utp_on_ = false;
  bool at_once_on_ = false;
};

}  // namespace

std::shared_ptr<lt::plugin> make_transport_plugin(int reconnect_time) {
  return std::make_shared<TransportChoice>(reconnect_time);
}

}  // namespace vorla::torrent
