// The BitTorrent engine as the torrent component uses it: resolve a magnet's
// metadata, add a torrent for download of chosen files, statistics, per-file
// streams that wait for pieces, delete with files. The production engine is
// libtorrent-rasterbar (make_libtorrent_session); tests may put another one
// behind the same interface.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/error.h"
#include "torrent/signal.h"

namespace vorla::torrent {

using Clock = std::chrono::steady_clock;

// Bytes of a stream that lie on disk already: `count` bytes at `offset` of
// the descriptor `fd`, which the stream owns.
struct ReadySpan {
  int fd = -1;
  std::uint64_t offset = 0;
  std::size_t count = 0;
};

// A file stream of one torrent file. Reads wait until the pieces holding the
// bytes are downloaded; a removed torrent makes them fail.
class ByteStream {
 public:
  virtual ~ByteStream() = default;
  virtual std::uint64_t length() const = 0;
  virtual ErrorOr<void> seek(std::uint64_t offset) = 0;
  // Up to `size` bytes from the current position; 0 only at the end.
  virtual ErrorOr<std::size_t> read(char* buffer, std::size_t size) = 0;

  // Without waiting: the bytes from the current position on (at most `max`)
  // that are complete on disk, for a server to send straight from the file;
  // none when the next byte must still be read (and waited for) with read().
  virtual std::optional<ReadySpan> ready_span(std::size_t max) { return std::nullopt; }
  // Moves the position past `count` bytes of a ready span that were sent.
  virtual void consume(std::size_t count) {}
  // From any thread, while another thread reads: a read that waits for
  // pieces, now or later, stops waiting and fails. Reads of bytes already
  // there may still succeed.
  virtual void cancel() {}
};

enum class TorrentState { initializing, live, paused, error };

struct LiveStats {
  std::uint32_t peers_live = 0;  // connected
  std::uint32_t peers_seen = 0;  // known
  double download_bps = 0;
  double upload_bps = 0;
};

struct TorrentStats {
  TorrentState state = TorrentState::initializing;
  std::optional<std::string> error;  // the engine's text, when it reports one
  std::uint64_t bytes_held = 0;      // bytes of the torrent already downloaded
  std::optional<LiveStats> live;     // only while live
  std::vector<std::uint64_t> file_progress;  // bytes per file, when known
};

struct TorrentFile {
  std::string path;  // components joined with "\"; for a single file, the torrent's name
  std::string name;  // last component
  std::uint64_t len = 0;
  bool pad = false;
};

// A torrent managed by the engine.
class BtTorrent {
 public:
  virtual ~BtTorrent() = default;
  // Everything, per-file progress included.
  virtual TorrentStats stats() = 0;
  // State, error and bytes held (and the live figures) from one cheap look:
  // no per-file progress. For callers that run often or measure many torrents.
  virtual TorrentStats summary() = 0;
  // None while the metadata is not resolved.
  virtual std::optional<std::vector<TorrentFile>> files() = 0;
  virtual ErrorOr<std::unique_ptr<ByteStream>> open_stream(std::uint64_t file_index) = 0;
  // Downloads one more file of the torrent; a file already downloading is fine.
  virtual ErrorOr<void> want_file(std::uint64_t file_index) = 0;
  // The session has let it go (removed, its files being deleted).
  virtual bool removed() = 0;
};

// What a metadata-only add answers when the engine does not manage the
// torrent yet. Whatever the engine keeps for it while resolving is let go
// when the last copy is destroyed without a later add.
struct ListOnly {
  std::vector<TorrentFile> files;
  std::vector<std::string> peers;  // "ip:port" / "[ip]:port" seen while resolving
  std::shared_ptr<void> metainfo;  // engine-private
};

struct Managed {
  std::shared_ptr<BtTorrent> torrent;
};

// The deadline passed before the answer came.
struct Expired {};

using ListAnswer = std::variant<ListOnly, Managed, Expired>;

struct AddOptions {
  std::uint64_t file_index = 0;          // the file to download
  std::string sub_folder;                // below the session's download folder
  std::vector<std::string> peers;        // initial peers
  std::vector<std::string> trackers;
};

class BtSession {
 public:
  virtual ~BtSession() = default;
  // Resolves a magnet's metadata without downloading any file. While the
  // files of an earlier torrent of the same hash are still being deleted,
  // waits (bounded) for that first, so the deletion cannot take the new
  // torrent's files.
  virtual ErrorOr<ListAnswer> list_only(const std::string& magnet, const std::vector<std::string>& trackers,
                                        Clock::time_point deadline) = 0;
  // Adds the torrent for download of one file (only that one); an already
  // managed torrent answers its existing handle and downloads that file too.
  virtual ErrorOr<std::shared_ptr<BtTorrent>> add(const ListOnly& source, const AddOptions& options) = 0;
  // Starts deleting the torrent with its downloaded files; the signal is set
  // when the engine has finished with this very torrent (also when it failed
  // to delete).
  virtual std::shared_ptr<const Signal> remove(const std::shared_ptr<BtTorrent>& torrent) = 0;
};

// Session options that the system sets; everything else keeps the engine's
// defaults.
struct SessionSettings {
  // Incoming peer connections on every IPv4 and IPv6 address, port chosen by
  // the system, TCP and uTP.
  std::string listen_interfaces = "0.0.0.0:0,[::]:0";
  std::optional<std::uint32_t> upload_limit;  // bytes per second; 0 becomes 1
  bool enable_dht = true;
  bool enable_lsd = true;
  bool enable_upnp = false;
  bool enable_natpmp = false;
  bool allow_multiple_connections_per_ip = false;
  // Bytes after a read position that a stream has the engine fetch before
  // anything else after a seek (at least one piece). Their requests queue up
  // at the peer together, so a larger window delays the first byte after a
  // seek.
  std::uint64_t stream_readahead = 1 << 20;
  // How long a metadata step waits for an earlier torrent of the same hash to
  // finish deleting its files before it goes on regardless.
  std::chrono::milliseconds delete_wait{10'000};
  // A peer whose connection failed or ended is tried again after this long,
  // times its failures.
  std::chrono::seconds reconnect_time{2};
};

ErrorOr<std::shared_ptr<BtSession>> make_libtorrent_session(const std::filesystem::path& download_folder,
                                                            const SessionSettings& settings);

}  // namespace vorla::torrent
