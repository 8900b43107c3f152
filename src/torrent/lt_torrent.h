// One torrent of the libtorrent session, from its metadata-only add until it
// is removed: its metadata, which pieces have passed and are on disk, the
// waits of its readers, and its statistics.
#pragma once

#include <libtorrent/torrent_handle.hpp>
#include <libtorrent/torrent_info.hpp>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "torrent/bt_engine.h"

namespace vorla::torrent {

// Runs a task on libtorrent's network thread, after what is queued there;
// drops it when the session is gone.
using NetworkThread = std::function<void(std::function<void()>)>;

class LtTorrent final : public BtTorrent, public std::enable_shared_from_this<LtTorrent> {
 public:
  // A reader's read-ahead: above the rest of the file, below the piece that
  // a reader waits for (the top priority).
  static constexpr lt::download_priority_t kAhead{6};

  LtTorrent(lt::torrent_handle handle, std::string hash, std::filesystem::path save_path, std::uint64_t readahead,
            NetworkThread network_thread)
      : handle_(std::move(handle)),
        hash_(std::move(hash)),
        save_path_(std::move(save_path)),
        readahead_(readahead),
        network_thread_(std::move(network_thread)) {}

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
  const std::filesystem::path& save_path() const { return save_path_; }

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
  // The files are checked against the metadata; until then the torrent is
  // not live.
  void on_checked() {
    std::lock_guard lock(mutex_);
    checked_ = true;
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
  // Another torrent of the session took this one's place (`successor`):
  // waits for this one's metadata go on with that one.
  void mark_replaced() {
    std::lock_guard lock(mutex_);
    replaced_ = true;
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

  enum class MetadataWait { ready, expired, failed, replaced };
  MetadataWait wait_metadata(Clock::time_point deadline, std::string& error);

  // Reader side (LtFileStream).
  // `prefer`: ask for the piece first if it is not there yet.
  // `cancelled` ends the wait (see wake()).
  ErrorOr<void> wait_piece(int piece, bool prefer, const std::atomic<bool>& cancelled);
  // Whether every piece of [from, to) has passed its hash check: the
  // sequential download then works right where a reader at `to` stands.
  bool complete(int from, int to) {
    std::lock_guard lock(mutex_);
    for (int p = from; p < to; ++p)
      if (!passed_[p]) return false;
    return true;
  }
  // Pieces a reader wants next, fetched before any other: the missing pieces
  // of [from, to) get kAhead. The picker serves higher priorities first, but
  // the pieces of one priority in no particular order: the piece a reader
  // waits for gets the top priority, above its read-ahead (wait_piece).
  //
  // Piece deadlines are not used for this (only for a jump's first piece,
  // until it has passed). While a torrent has any, every
  // request libtorrent makes is a deadline request, and it makes one to a
  // peer only while that peer's queue holds less than two seconds of data at
  // the rate it has measured: right after a seeder started sending (a seek
  // to the file's index just after its first bytes), the rate it knows is a
  // few kilobytes a second, and the seek's piece was asked for a block or
  // two at a time (1-1.5 s to the first byte from transmission). Priorities
  // keep the peer's whole request queue at work.
  void prefer(int from, int to) { set_priority(from, to, kAhead); }
  // Back to the priority of the rest of the file.
  void unprefer(int from, int to) { set_priority(from, to, lt::default_priority); }
  // A reader that jumped: the requests in flight are withdrawn, so that the
  // peers serve [from, to) next rather than after them; the first missing
  // piece gets a deadline (and so the top priority), the others kAhead
  // (lt_torrent.cc).
  void jump(int from, int to);
  // Gives the pieces that jump() set aside their priorities back, once the
  // reader has its first piece.
  void unpark();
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
  std::shared_ptr<const lt::torrent_info> info() {
    std::lock_guard lock(mutex_);
    return info_;
  }

  // Session bookkeeping, guarded by the session's mutex.
  int leases = 0;
  bool promoted = false;
  bool erased = false;
  // The torrent that took this one's place; its leases went with it.
  std::shared_ptr<LtTorrent> successor;

 private:
  void set_priority(int from, int to, lt::download_priority_t priority) {
    for (int p = from; p < to; ++p) {
      if (have_cached(p)) continue;
      try {
        handle_.piece_priority(lt::piece_index_t(p), priority);
      } catch (const std::exception&) {
        return;
      }
    }
  }

  lt::torrent_handle handle_;
  std::string hash_;
  std::filesystem::path save_path_;
  std::uint64_t readahead_;
  NetworkThread network_thread_;
  // Partial pieces that jump() set aside, with their priorities; used only
  // on the network thread.
  using Parked = std::vector<std::pair<lt::piece_index_t, lt::download_priority_t>>;
  std::shared_ptr<Parked> parked_ = std::make_shared<Parked>();
  // The piece of the last jump, which holds a deadline until it has passed;
  // used only on the network thread.
  std::shared_ptr<std::optional<lt::piece_index_t>> critical_ = std::make_shared<std::optional<lt::piece_index_t>>();

  std::mutex mutex_;
  std::condition_variable cv_;
  std::shared_ptr<const lt::torrent_info> info_;
  bool checked_ = false;
  std::vector<bool> have_;    // written to disk (confirmed by have_piece)
  std::vector<bool> passed_;  // hash check passed; may still be in flight to disk
  std::optional<std::string> error_;
  bool removed_ = false;
  bool replaced_ = false;
};

}  // namespace vorla::torrent
