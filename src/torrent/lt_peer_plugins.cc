#include "torrent/lt_peer_plugins.h"

#include <libtorrent/peer_info.hpp>
#include <libtorrent/peer_request.hpp>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>

#include "torrent/lt_each_connection.h"

namespace vorla::torrent {
namespace {

using Clock = std::chrono::steady_clock;

// Requests that a peer has forgotten, asked again.
//
// libtorrent keeps every request it sent in the connection's queue until the
// peer sends the block or a reject. A seek makes it cancel the requests in
// flight (lt_torrent.h), and many peers that are not libtorrent drop a
// cancelled request without a word even when the fast extension, which
// asks for a reject, was agreed (connections we open go without it,
// lt_fast_extension.cc; peers that connect to us may bring it); some drop
// requests without a cancel, or their whole queue when they choke. Such
// entries stay in the queue for the life
// of the connection: they fill the request pipeline, the blocks cannot be
// asked of that peer again, and with one such peer the download stops for
// good while the connection looks healthy (keep-alives flow). libtorrent's
// own time-outs only mark them; nothing takes them out.
//
// Each peer connection gets this watcher. Once a second it takes as lost a
// sent request that
// - was cancelled and is still unanswered after kCancelGrace,
// - was passed over: a block asked for later has arrived and this one is
//   still missing kSkipGrace after that, or
// - waits while the peer, not choking us, has sent no block for kSilence,
// and sends the peer that request again. The block that comes back takes the
// entry out of libtorrent's queue (it is kept when still needed, dropped as
// a duplicate otherwise), so the pipeline moves again. Requests sent before
// a choke count as passed over once the peer unchokes us: a peer with the
// fast extension should have rejected them. A peer that, while not choking
// us, sends no block at all for kDead although asked again is disconnected
// as timed out; its blocks go back to the picker for other peers.
class LostRequestWatch final : public lt::peer_plugin {
 public:
  explicit LostRequestWatch(lt::peer_connection_handle connection) : connection_(std::move(connection)) {}
  static std::shared_ptr<lt::peer_plugin> attach(const lt::peer_connection_handle& connection) {
    return std::make_shared<LostRequestWatch>(connection);
  }

  lt::string_view type() const override { return "vorla_lost_requests"; }

  bool on_handshake(lt::span<const char> reserved) override {
    fast_ = reserved.size() >= 8 && (reserved[7] & 0x04) != 0;
    return true;
  }

  void sent_request(const lt::peer_request& r) override {
    auto now = Clock::now();
    if (sent_.empty()) last_block_ = now;  // silence counts from the first wait
    sent_[key(r)] = Sent{r, now, ++sequence_, {}, {}, now};
  }
  void sent_cancel(const lt::peer_request& r) override {
    if (auto it = sent_.find(key(r)); it != sent_.end() && !it->second.cancelled) it->second.cancelled = Clock::now();
  }
  bool on_piece(const lt::peer_request& r, lt::span<const char>) override {
    auto now = Clock::now();
    last_block_ = now;
    asked_again_ = false;
    auto it = sent_.find(key(r));
    if (it == sent_.end()) return false;
    std::uint64_t order = it->second.order;
    sent_.erase(it);
    for (auto& [k, s] : sent_)
      if (s.order < order && !s.passed_over) s.passed_over = now;
    return false;
  }
  bool on_reject(const lt::peer_request& r) override {
    sent_.erase(key(r));
    return false;
  }
  bool on_choke() override {
    choked_ = true;
    // Without the fast extension a choke ends every request, on both sides.
    if (!fast_) sent_.clear();
    return false;
  }
  bool on_unchoke() override {
    auto now = Clock::now();
    choked_ = false;
    last_block_ = now;
    for (auto& [k, s] : sent_)
      if (!s.passed_over) s.passed_over = now;
    return false;
  }

  void tick() override {
    if (sent_.empty() || choked_ || connection_.is_disconnecting()) return;
    auto now = Clock::now();
    bool silent = now - last_block_ >= kSilence;
    if (now - last_block_ >= kDead && asked_again_) {
      connection_.disconnect(lt::errors::timed_out_no_request, lt::operation_t::bittorrent);
      return;
    }
    for (auto& [k, s] : sent_) {
      if (now - s.asked < kRetryGap) continue;
      // A peer that has dropped a cancelled request once will again: its
      // cancelled requests are asked again at the next tick.
      auto cancel_grace = drops_cancels_ ? std::chrono::milliseconds(0) : kCancelGrace;
      bool lost = (s.cancelled && now - *s.cancelled >= cancel_grace) ||
                  (s.passed_over && now - *s.passed_over >= kSkipGrace) || (silent && now - s.at >= kSilence);
      if (!lost) continue;
      if (s.cancelled) drops_cancels_ = true;
      asked_again_ = true;
      s.asked = now;
      s.passed_over.reset();
      send_request(s.request);
    }
  }

 private:
  // Ticks come about once a second: a grace a little under one takes effect
  // on the first tick after a full second.
  static constexpr auto kCancelGrace = std::chrono::milliseconds(900);
  static constexpr auto kSkipGrace = std::chrono::milliseconds(900);
  static constexpr auto kSilence = std::chrono::seconds(5);
  static constexpr auto kRetryGap = std::chrono::milliseconds(1900);
  static constexpr auto kDead = std::chrono::seconds(30);

  struct Sent {
    lt::peer_request request;
    Clock::time_point at;
    std::uint64_t order;
    std::optional<Clock::time_point> cancelled;
    std::optional<Clock::time_point> passed_over;
    Clock::time_point asked;
  };

  // The wire's request message: length 13, id 6, piece, begin, length.
  void send_request(const lt::peer_request& r) {
    char msg[17];
    auto put = [&](int at, std::uint32_t v) {
      msg[at] = static_cast<char>(v >> 24);
      msg[at + 1] = static_cast<char>(v >> 16);
      msg[at + 2] = static_cast<char>(v >> 8);
      msg[at + 3] = static_cast<char>(v);
    };
    put(0, 13);
    msg[4] = 6;
    put(5, static_cast<std::uint32_t>(static_cast<int>(r.piece)));
    put(9, static_cast<std::uint32_t>(r.start));
    put(13, static_cast<std::uint32_t>(r.length));
    connection_.send_buffer(msg, sizeof msg);
  }

  static std::uint64_t key(const lt::peer_request& r) {
    return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(static_cast<int>(r.piece))) << 32) |
           static_cast<std::uint32_t>(r.start);
  }

  lt::peer_connection_handle connection_;
  std::map<std::uint64_t, Sent> sent_;
  std::uint64_t sequence_ = 0;
  Clock::time_point last_block_ = Clock::now();
  bool fast_ = false;
  bool choked_ = false;
  bool asked_again_ = false;  // since the last block
  bool drops_cancels_ = false;
};

// Interest told to a seed at the handshake, while the metadata is still on
// its way.
//
// A metadata-only add selects no file, so libtorrent is interested in no
// peer until a file is chosen (the session keeps such a torrent in upload
// mode, so that libtorrent does not say interested and at once not
// interested when the metadata arrives). Many seeders unchoke at once only a
// peer that is interested from the start, and serve one that turns
// interested later only at a choke round, seconds away: telling a seed right
// after its bitfield that we want its pieces lets it unchoke us while the
// metadata and the file choice are still under way, so that the stream's
// first requests are served at once. Only seeds hear it: whichever file is
// chosen, we want pieces of it from a seed. libtorrent, once interested,
// says so again itself.
class EarlyInterest final : public lt::peer_plugin {
 public:
  explicit EarlyInterest(lt::peer_connection_handle connection) : connection_(std::move(connection)) {}
  static std::shared_ptr<lt::peer_plugin> attach(const lt::peer_connection_handle& connection) {
    return std::make_shared<EarlyInterest>(connection);
  }

  lt::string_view type() const override { return "vorla_early_interest"; }

  bool on_have_all() override {
    tell();
    return false;
  }
  bool on_bitfield(const lt::bitfield& bits) override {
    if (looks_complete(bits)) tell();
    return false;
  }

 private:
  // Before the metadata the piece count is unknown: a bitfield is taken as a
  // seed's when every bit is set up to its spare bits at the end.
  static bool looks_complete(const lt::bitfield& bits) {
    int size = bits.size();
    int set = bits.count();
    return set > 0 && set > size - 8 && bits.get_bit(set - 1) && (set == size || !bits.get_bit(set));
  }

  void tell() {
    if (told_ || connection_.is_interesting()) return;
    lt::peer_info info;
    connection_.get_peer_info(info);
    if (!info.pieces.empty()) return;  // the metadata is there: libtorrent decides
    told_ = true;
    static constexpr char kInterested[] = {0, 0, 0, 1, 2};  // length 1, id 2
    connection_.send_buffer(kInterested, sizeof kInterested);
  }

  lt::peer_connection_handle connection_;
  bool told_ = false;
};

}  // namespace

std::shared_ptr<lt::plugin> make_request_recovery_plugin() { return std::make_shared<EachTorrent<LostRequestWatch>>(); }
std::shared_ptr<lt::plugin> make_early_interest_plugin() { return std::make_shared<EachTorrent<EarlyInterest>>(); }

}  // namespace vorla::torrent
