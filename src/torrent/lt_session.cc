// The BitTorrent engine on libtorrent-rasterbar. The only file of the
// component that sees libtorrent: everything else talks to bt_engine.h.
//
// How the engine's behaviour maps onto libtorrent:
// - A metadata-only add is a real torrent in the session, added with every
//   file at priority 0 (nothing is downloaded), not paused and not
//   auto-managed (paused torrents never fetch metadata, managed ones queue).
//   It stays parked while a ListOnly answer refers to it and is removed when
//   the last one is dropped without an add.
// - The add for download promotes that same torrent: the chosen file gets the
//   default priority, the peers found while resolving stay connected.
// - One thread pumps alerts; readers wait for the pieces they need on a
//   condition variable and are woken by piece_finished_alert.
// - Every removal deletes the files and is tracked until libtorrent confirms
//   it for that torrent handle; a new torrent of the same hash is added only
//   after that (bounded), since both use the same save path.
#include <fcntl.h>
#include <unistd.h>

#include <libtorrent/address.hpp>
#include <libtorrent/alert_types.hpp>
#include <libtorrent/extensions.hpp>
#include <libtorrent/peer_connection_handle.hpp>
#include <libtorrent/magnet_uri.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/session_params.hpp>
#include <libtorrent/settings_pack.hpp>
#include <libtorrent/torrent_handle.hpp>
#include <libtorrent/torrent_info.hpp>
#include <libtorrent/torrent_status.hpp>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "base/thread_name.h"
#include "torrent/bt_engine.h"
#include "torrent/pending_deletions.h"

namespace vorla::torrent {
namespace {

namespace fs = std::filesystem;

std::string hex_of(const lt::sha1_hash& hash) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (char c : hash) {
    auto b = static_cast<unsigned char>(c);
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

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

// Requests that a peer has forgotten, asked again.
//
// libtorrent keeps every request it sent in the connection's queue until the
// peer sends the block or a reject. Piece deadlines make it cancel requests
// often (each new deadline after a quiet spell cancels every request that is
// not time-critical), and many peers that are not libtorrent drop a
// cancelled request without a word, fast extension or not; some drop their
// whole queue when they choke. Such entries stay in the queue for the life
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

struct LostRequestTorrent final : lt::torrent_plugin {
  std::shared_ptr<lt::peer_plugin> new_connection(const lt::peer_connection_handle& connection) override {
    if (connection.type() != lt::connection_type::bittorrent) return nullptr;
    return std::make_shared<LostRequestWatch>(connection);
  }
};

struct LostRequestPlugin final : lt::plugin {
  std::shared_ptr<lt::torrent_plugin> new_torrent(const lt::torrent_handle&, lt::client_data_t) override {
    return std::make_shared<LostRequestTorrent>();
  }
};

class LtSession;

// One torrent of the session, from its metadata-only add until it is removed.
class LtTorrent final : public BtTorrent, public std::enable_shared_from_this<LtTorrent> {
 public:
  LtTorrent(lt::torrent_handle handle, std::string hash, fs::path save_path, std::uint64_t readahead)
      : handle_(std::move(handle)), hash_(std::move(hash)), save_path_(std::move(save_path)), readahead_(readahead) {}

  TorrentStats stats() override;
  TorrentStats summary() override;
  std::optional<std::vector<TorrentFile>> files() override;
  ErrorOr<std::unique_ptr<ByteStream>> open_stream(std::uint64_t file_index) override;
  ErrorOr<void> want_file(std::uint64_t file_index) override {
    auto ti = info();
    if (!ti) return fail("torrent metadata is not resolved");
    if (file_index >= static_cast<std::uint64_t>(ti->num_files()))
      return fail("file " + std::to_string(file_index) + " is not in the torrent");
    try {
      handle_.file_priority(lt::file_index_t(static_cast<int>(file_index)), lt::default_priority);
    } catch (const std::exception& e) {
      return fail(e.what());
    }
    return {};
  }

  const lt::torrent_handle& handle() const { return handle_; }
  const std::string& hash() const { return hash_; }
  const fs::path& save_path() const { return save_path_; }

  // Alert side.
  void on_metadata() {
    std::shared_ptr<const lt::torrent_info> ti;
    try {
      ti = handle_.torrent_file();
    } catch (const std::exception&) {
      return;
    }
    if (!ti) return;
    std::lock_guard lock(mutex_);
    if (info_) return;
    info_ = std::move(ti);
    have_.assign(static_cast<std::size_t>(info_->num_pieces()), false);
    passed_.assign(have_.size(), false);
    cv_.notify_all();
  }
  void on_piece_passed(int piece) {
    std::lock_guard lock(mutex_);
    if (piece >= 0 && static_cast<std::size_t>(piece) < passed_.size()) passed_[piece] = true;
    cv_.notify_all();
  }
  void on_error(std::string text) {
    std::lock_guard lock(mutex_);
    error_ = std::move(text);
    cv_.notify_all();
  }
  void mark_removed() {
    std::lock_guard lock(mutex_);
    removed_ = true;
    cv_.notify_all();
  }
  bool has_info() {
    std::lock_guard lock(mutex_);
    return info_ != nullptr;
  }
  bool removed() override {
    std::lock_guard lock(mutex_);
    return removed_;
  }

  enum class MetadataWait { ready, expired, failed };
  MetadataWait wait_metadata(Clock::time_point deadline, std::string& error);

  // Reader side (LtFileStream).
  // `deadline`: ask for the piece by deadline if it is not there yet.
  // `cancelled` ends the wait (see wake()).
  ErrorOr<void> wait_piece(int piece, bool deadline, const std::atomic<bool>& cancelled);
  // Whether every piece of [from, to) has passed its hash check: the
  // sequential download then works right where a reader at `to` stands.
  bool complete(int from, int to) {
    std::lock_guard lock(mutex_);
    for (int p = from; p < to; ++p)
      if (!passed_[p]) return false;
    return true;
  }
  // Deadlines for the missing pieces of [from, to), spaced by their distance
  // from the reader's piece.
  void set_deadlines(int from, int to, int reader) {
    for (int p = from; p < to; ++p) {
      if (have_cached(p)) continue;
      try {
        handle_.set_piece_deadline(lt::piece_index_t(p), (p - reader) * 100);
      } catch (const std::exception&) {
        return;
      }
    }
  }
  bool have_cached(int piece) {
    std::lock_guard lock(mutex_);
    return piece < static_cast<int>(have_.size()) && have_[piece];
  }
  // Whether the piece is on disk, without waiting: a piece that passed its
  // check but is not yet known to be written is asked of the engine once.
  bool on_disk(int piece) {
    {
      std::lock_guard lock(mutex_);
      if (removed_ || piece < 0 || piece >= static_cast<int>(have_.size())) return false;
      if (have_[piece]) return true;
      if (!passed_[piece]) return false;
    }
    bool has = false;
    try {
      has = handle_.have_piece(lt::piece_index_t(piece));
    } catch (const std::exception&) {
      return false;
    }
    if (has) {
      std::lock_guard lock(mutex_);
      have_[piece] = true;
    }
    return has;
  }
  // Wakes every reader, so that one whose stream was cancelled sees it.
  void wake() {
    std::lock_guard lock(mutex_);
    cv_.notify_all();
  }
  void reset_deadlines(int from, int to) {
    for (int p = from; p < to; ++p) {
      if (have_cached(p)) continue;
      try {
        handle_.reset_piece_deadline(lt::piece_index_t(p));
      } catch (const std::exception&) {
        return;
      }
    }
  }
  std::shared_ptr<const lt::torrent_info> info() {
    std::lock_guard lock(mutex_);
    return info_;
  }

  // Session bookkeeping, guarded by the session's mutex.
  int leases = 0;
  bool promoted = false;
  bool erased = false;

 private:
  lt::torrent_handle handle_;
  std::string hash_;
  fs::path save_path_;
  std::uint64_t readahead_;

  std::mutex mutex_;
  std::condition_variable cv_;
  std::shared_ptr<const lt::torrent_info> info_;
  std::vector<bool> have_;    // written to disk (confirmed by have_piece)
  std::vector<bool> passed_;  // hash check passed; may still be in flight to disk
  std::optional<std::string> error_;
  bool removed_ = false;
};

LtTorrent::MetadataWait LtTorrent::wait_metadata(Clock::time_point deadline, std::string& error) {
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      // A missed alert is caught by asking the engine once a second.
      auto until = std::min(deadline, Clock::now() + std::chrono::seconds(1));
      cv_.wait_until(lock, until, [&] { return info_ || error_ || removed_; });
      if (info_) return MetadataWait::ready;
      if (error_) {
        error = *error_;
        return MetadataWait::failed;
      }
      if (removed_) {
        error = "torrent was removed";
        return MetadataWait::failed;
      }
      if (Clock::now() >= deadline) return MetadataWait::expired;
    }
    try {
      if (handle_.status(lt::status_flags_t{}).has_metadata) on_metadata();
    } catch (const std::exception& e) {
      error = e.what();
      return MetadataWait::failed;
    }
  }
}

ErrorOr<void> LtTorrent::wait_piece(int piece, bool deadline, const std::atomic<bool>& cancelled) {
  bool requested = false;
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (removed_) return fail("torrent was removed");
      if (cancelled.load()) return fail("the read was cancelled");
      if (have_[piece]) return {};
    }
    bool has = false;
    try {
      has = handle_.have_piece(lt::piece_index_t(piece));
    } catch (const std::exception&) {
      return fail("torrent was removed");
    }
    if (has) {
      std::lock_guard lock(mutex_);
      have_[piece] = true;
      return {};
    }
    if (deadline && !requested) {
      // Normally the stream's read-ahead holds a deadline for it already;
      // another stream's end may have dropped it.
      requested = true;
      try {
        handle_.set_piece_deadline(lt::piece_index_t(piece), 0);
      } catch (const std::exception&) {
        return fail("torrent was removed");
      }
    }
    std::unique_lock lock(mutex_);
    if (passed_[piece]) {
      // Verified but not yet on disk: the write completes within moments
      // and no alert announces it.
      cv_.wait_for(lock, std::chrono::milliseconds(2), [&] { return removed_ || cancelled.load(); });
    } else {
      cv_.wait_for(lock, std::chrono::seconds(1), [&] { return passed_[piece] || removed_ || cancelled.load(); });
    }
  }
}

class LtFileStream final : public ByteStream {
 public:
  LtFileStream(std::shared_ptr<LtTorrent> torrent, std::shared_ptr<const lt::torrent_info> info, int file_index,
               std::uint64_t readahead)
      : torrent_(std::move(torrent)), info_(std::move(info)) {
    const auto& fs = info_->files();
    lt::file_index_t idx(file_index);
    length_ = static_cast<std::uint64_t>(fs.file_size(idx));
    file_offset_ = static_cast<std::uint64_t>(fs.file_offset(idx));
    piece_length_ = static_cast<std::uint64_t>(info_->piece_length());
    path_ = fs.file_path(idx, torrent_->save_path().string());
    readahead_pieces_ = static_cast<int>(std::max<std::uint64_t>(2, readahead / piece_length_));
    first_piece_ = static_cast<int>(file_offset_ / piece_length_);
  }
  ~LtFileStream() override {
    if (fd_ >= 0) ::close(fd_);
    if (window_to_ > window_from_) torrent_->reset_deadlines(window_from_, window_to_);
  }

  std::uint64_t length() const override { return length_; }

  ErrorOr<void> seek(std::uint64_t offset) override {
    if (offset > length_) return fail("offset " + std::to_string(offset) + " is past the end of the file");
    if (offset != pos_ && window_to_ > window_from_) {
      // Deadlines of the old position would compete with the new one.
      torrent_->reset_deadlines(window_from_, window_to_);
      window_from_ = window_to_ = 0;
    }
    pos_ = offset;
    return {};
  }

  ErrorOr<std::size_t> read(char* buffer, std::size_t size) override {
    if (pos_ >= length_ || size == 0) return 0;
    std::uint64_t abs = file_offset_ + pos_;
    int piece = static_cast<int>(abs / piece_length_);
    int last_piece = static_cast<int>((file_offset_ + length_ - 1) / piece_length_);
    int window_end = std::min(last_piece + 1, piece + readahead_pieces_);
    // Deadlines only where the torrent's sequential download would not
    // bring the reader's pieces next: after a seek past pieces still
    // missing. Each first deadline, when there are none, makes libtorrent
    // cancel every other request in flight, and many peers drop cancelled
    // requests without a word; so a reader at the front of the download
    // sets none, and after a seek the read-ahead rolls along with the
    // reader, each piece that enters it getting its deadline once, so the
    // set of deadlines does not run dry while the reader keeps up.
    if (piece < window_from_ || piece > window_to_) {
      if (window_to_ > window_from_) torrent_->reset_deadlines(window_from_, window_to_);
      window_from_ = window_to_ = piece;
    }
    window_from_ = piece;  // what lies behind the reader is on disk
    bool deadlines = !torrent_->complete(first_piece_, piece);
    if (window_end > window_to_) {
      if (deadlines) torrent_->set_deadlines(window_to_, window_end, piece);
      window_to_ = window_end;
    }
    TRY(torrent_->wait_piece(piece, deadlines, cancelled_));
    // Serve as much as the pieces already on disk allow.
    std::uint64_t want = std::min<std::uint64_t>(size, length_ - pos_);
    std::uint64_t avail_end = (static_cast<std::uint64_t>(piece) + 1) * piece_length_;
    while (avail_end < abs + want && torrent_->have_cached(static_cast<int>(avail_end / piece_length_)))
      avail_end += piece_length_;
    std::size_t count = static_cast<std::size_t>(std::min(want, avail_end - abs));
    TRY(open_file());
    std::size_t done = 0;
    while (done < count) {
      ssize_t n = ::pread(fd_, buffer + done, count - done, static_cast<off_t>(pos_ + done));
      if (n < 0) {
        if (errno == EINTR) continue;
        return fail(path_ + ": " + os_error_text(errno));
      }
      if (n == 0) return fail(path_ + ": unexpected end of file");
      done += static_cast<std::size_t>(n);
    }
    pos_ += done;
    return done;
  }

  // Complete pieces from the position on, as far as they reach in a row.
  std::optional<ReadySpan> ready_span(std::size_t max) override {
    if (pos_ >= length_ || max == 0) return std::nullopt;
    std::uint64_t abs = file_offset_ + pos_;
    std::uint64_t want = std::min<std::uint64_t>(max, length_ - pos_);
    std::uint64_t end = abs;
    while (end < abs + want && torrent_->on_disk(static_cast<int>(end / piece_length_)))
      end = (end / piece_length_ + 1) * piece_length_;
    if (end == abs || !open_file()) return std::nullopt;
    return ReadySpan{fd_, pos_, static_cast<std::size_t>(std::min(want, end - abs))};
  }

  void consume(std::size_t count) override { pos_ = std::min(length_, pos_ + count); }

  void cancel() override {
    cancelled_.store(true);
    torrent_->wake();
  }

 private:
  ErrorOr<void> open_file() {
    if (fd_ >= 0) return {};
    fd_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) return fail(path_ + ": " + os_error_text(errno));
    return {};
  }

  std::shared_ptr<LtTorrent> torrent_;
  std::shared_ptr<const lt::torrent_info> info_;
  std::uint64_t length_ = 0, file_offset_ = 0, piece_length_ = 1, pos_ = 0;
  std::string path_;
  int fd_ = -1;
  int readahead_pieces_ = 2;
  int first_piece_ = 0;
  int window_from_ = 0, window_to_ = 0;
  std::atomic<bool> cancelled_{false};
};

TorrentStats removed_stats() {
  TorrentStats out;
  out.state = TorrentState::error;
  out.error = "torrent was removed";
  return out;
}

TorrentStats stats_of(const lt::torrent_status& st) {
  TorrentStats out;
  out.bytes_held = static_cast<std::uint64_t>(std::max<std::int64_t>(0, st.total_done));
  if (st.errc) {
    out.state = TorrentState::error;
    out.error = st.error_file == lt::torrent_status::error_file_none
                    ? st.errc.message()
                    : st.errc.message() + " (" + std::to_string(static_cast<int>(st.error_file)) + ")";
    return out;
  }
  switch (st.state) {
    case lt::torrent_status::downloading:
    case lt::torrent_status::finished:
    case lt::torrent_status::seeding:
      out.state = TorrentState::live;
      break;
    default:
      out.state = TorrentState::initializing;
      break;
  }
  if (st.flags & lt::torrent_flags::paused) out.state = TorrentState::paused;
  if (out.state == TorrentState::live) {
    out.live = LiveStats{static_cast<std::uint32_t>(std::max(0, st.num_peers)),
                         static_cast<std::uint32_t>(std::max(0, st.list_peers)),
                         static_cast<double>(st.download_payload_rate), static_cast<double>(st.upload_payload_rate)};
  }
  return out;
}

// One round trip to the network thread; no flags, so nothing extra is computed.
TorrentStats LtTorrent::summary() {
  try {
    return stats_of(handle_.status(lt::status_flags_t{}));
  } catch (const std::exception&) {
    return removed_stats();
  }
}

TorrentStats LtTorrent::stats() {
  lt::torrent_status st;
  try {
    st = handle_.status(lt::status_flags_t{});
  } catch (const std::exception&) {
    return removed_stats();
  }
  TorrentStats out = stats_of(st);
  if (out.state != TorrentState::initializing && out.state != TorrentState::error && st.has_metadata) {
    std::vector<std::int64_t> progress;
    try {
      handle_.file_progress(progress);
    } catch (const std::exception&) {
    }
    for (auto v : progress) out.file_progress.push_back(static_cast<std::uint64_t>(std::max<std::int64_t>(0, v)));
  }
  return out;
}

std::vector<TorrentFile> files_of(const lt::torrent_info& info) {
  const auto& fs = info.files();
  std::vector<TorrentFile> files;
  files.reserve(static_cast<std::size_t>(fs.num_files()));
  for (auto i : fs.file_range()) {
    TorrentFile f;
    if (fs.num_files() == 1) {
      f.path = info.name();
    } else {
      f.path = fs.file_path(i);
      std::replace(f.path.begin(), f.path.end(), '/', '\\');
    }
    f.name = std::string(fs.file_name(i));
    f.len = static_cast<std::uint64_t>(fs.file_size(i));
    f.pad = fs.pad_file_at(i);
    files.push_back(std::move(f));
  }
  return files;
}

std::optional<std::vector<TorrentFile>> LtTorrent::files() {
  auto ti = info();
  if (!ti) return std::nullopt;
  return files_of(*ti);
}

ErrorOr<std::unique_ptr<ByteStream>> LtTorrent::open_stream(std::uint64_t file_index) {
  auto ti = info();
  {
    std::lock_guard lock(mutex_);
    if (removed_) return fail("torrent was removed");
  }
  if (!ti) return fail("torrent metadata is not resolved");
  if (file_index >= static_cast<std::uint64_t>(ti->num_files()))
    return fail("file " + std::to_string(file_index) + " is not in the torrent");
  auto state = summary().state;
  if (state != TorrentState::live && state != TorrentState::paused) return fail("torrent is not live");
  return std::make_unique<LtFileStream>(shared_from_this(), ti, static_cast<int>(file_index), readahead_);
}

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
  LtSession(lt::session_params params, fs::path root, const SessionSettings& settings)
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

  void release_lease(const std::shared_ptr<LtTorrent>& torrent) {
    std::lock_guard lock(mutex_);
    if (--torrent->leases > 0 || torrent->promoted || torrent->erased) return;
    delete_locked(torrent);
  }

 private:
  void erase_locked(const std::shared_ptr<LtTorrent>& torrent) {
    torrent->erased = true;
    auto it = by_hash_.find(torrent->hash());
    if (it != by_hash_.end() && it->second == torrent) by_hash_.erase(it);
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

  std::shared_ptr<LtTorrent> find(const lt::torrent_handle& h) {
    std::lock_guard lock(mutex_);
    auto it = by_handle_.find(h);
    return it == by_handle_.end() ? nullptr : it->second;
  }

  void pump() {
    set_thread_name("torrent-alerts");
    std::vector<lt::alert*> alerts;
    while (!stop_.load()) {
      session_.wait_for_alert(std::chrono::seconds(30));
      session_.pop_alerts(&alerts);
      for (lt::alert* a : alerts) {
        if (auto* m = lt::alert_cast<lt::metadata_received_alert>(a)) {
          if (auto t = find(m->handle)) t->on_metadata();
        } else if (auto* p = lt::alert_cast<lt::piece_finished_alert>(a)) {
          if (auto t = find(p->handle)) t->on_piece_passed(static_cast<int>(p->piece_index));
        } else if (auto* e = lt::alert_cast<lt::torrent_error_alert>(a)) {
          if (auto t = find(e->handle)) t->on_error(e->error.message());
        } else if (auto* d = lt::alert_cast<lt::torrent_deleted_alert>(a)) {
          deletions_.finish(hex_of(d->info_hashes.v1), d->handle);
        } else if (auto* f = lt::alert_cast<lt::torrent_delete_failed_alert>(a)) {
          deletions_.finish(hex_of(f->info_hashes.v1), f->handle);
        }
      }
    }
  }

  lt::session session_;
  fs::path root_;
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

Lease::~Lease() { session->release_lease(torrent); }

ErrorOr<ListAnswer> LtSession::list_only(const std::string& magnet, const std::vector<std::string>& trackers,
                                         Clock::time_point deadline) {
  lt::error_code ec;
  lt::add_torrent_params params = lt::parse_magnet_uri(magnet, ec);
  if (ec) return fail(ec.message());
  std::string hash = hex_of(params.info_hashes.v1);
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
      // Added under the lock so the alert pump finds the torrent registered.
      lt::torrent_handle h = session_.add_torrent(std::move(params), ec);
      if (ec) return fail(ec.message());
      torrent = std::make_shared<LtTorrent>(h, hash, root_ / hash, readahead_);
      by_hash_[hash] = torrent;
      by_handle_[h] = torrent;
    }
    ++torrent->leases;
    break;
  }
  auto lease = std::make_shared<Lease>(shared_from_this(), torrent);
  std::string error;
  switch (torrent->wait_metadata(deadline, error)) {
    case LtTorrent::MetadataWait::expired:
      return Expired{};
    case LtTorrent::MetadataWait::failed:
      return fail(error);
    case LtTorrent::MetadataWait::ready:
      break;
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
  auto torrent = lease->torrent;
  std::lock_guard lock(mutex_);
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
    // Playback reads from the front; deadlines take over after a seek.
    h.set_flags(lt::torrent_flags::sequential_download);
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

}  // namespace

ErrorOr<std::shared_ptr<BtSession>> make_libtorrent_session(const std::filesystem::path& download_folder,
                                                            const SessionSettings& settings) {
  lt::settings_pack pack;
  pack.set_str(lt::settings_pack::listen_interfaces, settings.listen_interfaces);
  pack.set_bool(lt::settings_pack::enable_dht, settings.enable_dht);
  pack.set_bool(lt::settings_pack::enable_lsd, settings.enable_lsd);
  pack.set_bool(lt::settings_pack::enable_upnp, settings.enable_upnp);
  pack.set_bool(lt::settings_pack::enable_natpmp, settings.enable_natpmp);
  pack.set_bool(lt::settings_pack::allow_multiple_connections_per_ip, settings.allow_multiple_connections_per_ip);
  int upload = settings.upload_limit ? static_cast<int>(std::clamp<std::uint64_t>(*settings.upload_limit, 1, INT32_MAX)) : 0;
  pack.set_int(lt::settings_pack::upload_rate_limit, upload);
  pack.set_int(lt::settings_pack::download_rate_limit, 0);
  // With every file at priority 0 a torrent counts as finished and would
  // drop its seeds right after the metadata arrives.
  pack.set_bool(lt::settings_pack::close_redundant_connections, false);
  // Metadata and time-critical piece requests move on the session tick.
  pack.set_int(lt::settings_pack::tick_interval, 100);
  // uTP arrives as many small datagrams, and the system's default receive
  // buffer of a UDP socket overflows under a fast local seeder: every loss
  // halves the sender's window, which took a uTP download on loopback to a
  // fifth of TCP's speed. Larger socket buffers (the system may cap them)
  // keep the datagrams; they apply to TCP peer sockets too.
  pack.set_int(lt::settings_pack::recv_socket_buffer_size, 4 << 20);
  pack.set_int(lt::settings_pack::send_socket_buffer_size, 4 << 20);
  // A peer that takes no uTP gets TCP once the uTP handshake has timed out;
  // the default three seconds held up the first byte from such a peer.
  pack.set_int(lt::settings_pack::utp_connect_timeout, 1000);
  // request_queue_time stays at its default of three seconds: at one
  // second the request pipeline to a fast peer grew so slowly that a whole
  // download over TCP from a local seeder ran at three quarters of the
  // speed, and seeks were no quicker for it.
  pack.set_int(lt::settings_pack::alert_mask,
               static_cast<int>(static_cast<std::uint32_t>(lt::alert_category::status | lt::alert_category::error |
                                                           lt::alert_category::storage |
                                                           lt::alert_category::piece_progress)));
  pack.set_int(lt::settings_pack::alert_queue_size, 100000);
  try {
    lt::session_params params(std::move(pack));
    params.extensions.push_back(std::make_shared<LostRequestPlugin>());
    return std::shared_ptr<BtSession>(std::make_shared<LtSession>(std::move(params), download_folder, settings));
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}

}  // namespace vorla::torrent
