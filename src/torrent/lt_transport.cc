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
// peer whose TCP connection ends before its BitTorrent handshake arrived (it
// refused TCP, or took it and closed it, as a seeder that listens only for
// uTP does) is owed a uTP attempt: outgoing uTP is turned on until
// libtorrent has started that attempt, at its next try of the peer, and then
// off again. Peers that libtorrent tries while it is on go over uTP first,
// as libtorrent does by itself, and fall back to TCP by themselves.
#include <libtorrent/extensions.hpp>
#include <libtorrent/peer_connection_handle.hpp>
#include <libtorrent/peer_info.hpp>
#include <libtorrent/session_handle.hpp>
#include <libtorrent/settings_pack.hpp>

#include <boost/asio/post.hpp>

#include <chrono>
#include <memory>
#include <set>

#include "torrent/lt_peer_plugins.h"

namespace vorla::torrent {
namespace {

using Clock = std::chrono::steady_clock;

// Everything runs on libtorrent's network thread.
class TransportChoice final : public lt::plugin, public std::enable_shared_from_this<TransportChoice> {
 public:
  void added(const lt::session_handle& session) override { session_ = session; }
  lt::feature_flags_t implemented_features() override { return tick_feature; }

  std::shared_ptr<lt::torrent_plugin> new_torrent(const lt::torrent_handle&, lt::client_data_t) override {
    return std::make_shared<Torrent>(weak_from_this());
  }

  void on_tick() override {
    if (utp_on_ && Clock::now() >= until_) {
      owed_.clear();
      set_outgoing_utp(false);
    }
  }

 private:
  // libtorrent tries a failed peer again after (failures + 1) times its
  // reconnect time (lt_settings.cc) and at its next connect round after
  // that: well within this.
  static constexpr auto kOwedFor = std::chrono::seconds(15);

  // Sees whether a TCP connection we opened got as far as the peer's
  // handshake.
  class TcpAttempt final : public lt::peer_plugin {
   public:
    TcpAttempt(std::weak_ptr<TransportChoice> owner, lt::tcp::endpoint peer)
        : owner_(std::move(owner)), peer_(std::move(peer)) {}
    bool on_handshake(lt::span<const char>) override {
      answered_ = true;
      return true;
    }
    void on_disconnect(const lt::error_code&) override {
      if (answered_) return;
      if (auto owner = owner_.lock()) owner->owe_utp(peer_);
    }

   private:
    std::weak_ptr<TransportChoice> owner_;
    lt::tcp::endpoint peer_;
    bool answered_ = false;
  };

  struct Torrent final : lt::torrent_plugin {
    explicit Torrent(std::weak_ptr<TransportChoice> owner) : owner(std::move(owner)) {}
    std::shared_ptr<lt::peer_plugin> new_connection(const lt::peer_connection_handle& connection) override {
      if (connection.type() != lt::connection_type::bittorrent || !connection.is_outgoing()) return nullptr;
      auto choice = owner.lock();
      if (!choice) return nullptr;
      lt::peer_info info;
      connection.get_peer_info(info);
      if (info.flags & lt::peer_info::utp_socket) {
        choice->utp_started(connection.remote());
        return nullptr;
      }
      return std::make_shared<TcpAttempt>(owner, connection.remote());
    }
    std::weak_ptr<TransportChoice> owner;
  };

  void owe_utp(const lt::tcp::endpoint& peer) {
    owed_.insert(peer);
    until_ = Clock::now() + kOwedFor;
    set_outgoing_utp(true);
  }

  void utp_started(const lt::tcp::endpoint& peer) {
    if (owed_.erase(peer) && owed_.empty()) set_outgoing_utp(false);
  }

  void set_outgoing_utp(bool on) {
    if (utp_on_ == on) return;
    utp_on_ = on;
    // Posted: a settings change applied from inside libtorrent's own
    // handlers would run in the middle of them.
    boost::asio::post(session_.get_context(), [session = session_, on]() mutable {
      lt::settings_pack pack;
      pack.set_bool(lt::settings_pack::enable_outgoing_utp, on);
      session.apply_settings(std::move(pack));
    });
  }

  lt::session_handle session_;
  std::set<lt::tcp::endpoint> owed_;
  Clock::time_point until_;
  bool utp_on_ = false;
};

}  // namespace

std::shared_ptr<lt::plugin> make_transport_plugin() { return std::make_shared<TransportChoice>(); }

}  // namespace vorla::torrent
