#include "torrent/lt_torrent.h"

#include <libtorrent/torrent_status.hpp>

#include <algorithm>

#include "torrent/lt_file_stream.h"

namespace vorla::torrent {
namespace {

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

}  // namespace

LtTorrent::MetadataWait LtTorrent::wait_metadata(Clock::time_point deadline, std::string& error) {
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      // A missed alert is caught by asking the engine once a second. The
      // wait goes on until the files are checked against the metadata, a
      // few milliseconds more: the open's wait until live then finds the
      // torrent live at its first look instead of a poll period later.
      auto until = std::min(deadline, Clock::now() + std::chrono::seconds(1));
      cv_.wait_until(lock, until, [&] { return (info_ && checked_) || error_ || removed_ || replaced_; });
      if (replaced_) return MetadataWait::replaced;
      if (info_ && (checked_ || Clock::now() >= deadline)) return MetadataWait::ready;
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
      auto st = handle_.status(lt::status_flags_t{});
      if (st.has_metadata) on_metadata();
      if (st.has_metadata && st.state != lt::torrent_status::checking_files &&
          st.state != lt::torrent_status::checking_resume_data)
        on_checked();
    } catch (const std::exception& e) {
      error = e.what();
      return MetadataWait::failed;
    }
  }
}

ErrorOr<void> LtTorrent::wait_piece(int piece, bool prefer, const std::atomic<bool>& cancelled) {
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
    if (prefer && !requested) {
      // The piece a reader waits for goes above its read-ahead.
      requested = true;
      try {
        handle_.piece_priority(lt::piece_index_t(piece), lt::top_priority);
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

// libtorrent withdraws the requests in flight when a torrent gets its first
// piece deadline, so the jump's first missing piece gets one, after the last
// jump's piece (if still missing) has lost its own. On the network thread
// the withdrawal runs after the task, when the new pieces have their
// priority already; peers that we connected to forget the withdrawn
// requests at once (lt_fast_extension.cc).
//
// The deadline stays until that piece has passed. Its requests then go out
// whole, beyond the peer's request queue, which libtorrent sizes by the rate
// it measured: after a few seconds of silence, such as a peer that sends on
// a slow timer, that came to half a piece, and the reader's piece came a
// pulse later.
//
// The withdrawal leaves the old position's pieces partly downloaded, and
// with more partial pieces than peers libtorrent asks for the rest of those
// first, whatever their priority: with a peer that sends what it was asked
// at a pulse, such as transmission every half second, the new position's
// piece then came a pulse later. So they are set aside (priority 0) until
// the reader has its piece. Pieces above the default priority belong to a
// reader and stay.
void LtTorrent::jump(int from, int to) {
  std::vector<lt::piece_index_t> missing;
  for (int p = from; p < to; ++p)
    if (!have_cached(p)) missing.emplace_back(p);
  if (missing.empty()) return;
  network_thread_([handle = handle_, missing, parked = parked_, critical = critical_] {
    try {
      if (*critical && !handle.have_piece(**critical)) {
        // Taking the deadline off takes the priority too; the piece may
        // still have a reader.
        handle.reset_piece_deadline(**critical);
        handle.piece_priority(**critical, lt::top_priority);
      }
      *critical = missing.front();
      std::vector<lt::partial_piece_info> partial;
      handle.get_download_queue(partial);
      for (const auto& piece : partial) {
        if (piece.piece_index >= missing.front() && piece.piece_index <= missing.back()) continue;
        auto priority = handle.piece_priority(piece.piece_index);
        if (priority == lt::dont_download || priority > lt::default_priority) continue;
        parked->emplace_back(piece.piece_index, priority);
        handle.piece_priority(piece.piece_index, lt::dont_download);
      }
      handle.set_piece_deadline(missing.front(), 0);
      for (auto p : missing)
        if (p != missing.front()) handle.piece_priority(p, kAhead);
    } catch (const std::exception&) {
    }
  });
}

void LtTorrent::unpark() {
  network_thread_([handle = handle_, parked = parked_] {
    try {
      // A piece that a reader has asked for since keeps its new priority.
      for (auto [piece, priority] : *parked)
        if (handle.piece_priority(piece) == lt::dont_download) handle.piece_priority(piece, priority);
    } catch (const std::exception&) {
    }
    parked->clear();
  });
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
  return make_file_stream(shared_from_this(), ti, static_cast<int>(file_index), readahead_);
}

}  // namespace vorla::torrent
