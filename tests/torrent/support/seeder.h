// A libtorrent session on 127.0.0.1 that seeds torrents made from local
// files. DHT, LSD, UPnP and NAT-PMP are off.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vorla::torrent::testing {

class Seeder {
 public:
  // Which connections it takes: a seeder that takes no TCP accepts a TCP
  // connection and closes it at once, as libtorrent does with incoming TCP
  // off; one that takes no uTP leaves uTP packets unanswered.
  enum class Incoming { tcp_and_utp, utp_only, tcp_only };
  // `upload_limit` in bytes per second (none: unlimited).
  explicit Seeder(std::optional<int> upload_limit = std::nullopt, Incoming incoming = Incoming::tcp_and_utp);
  ~Seeder();
  Seeder(const Seeder&) = delete;
  Seeder& operator=(const Seeder&) = delete;

  std::uint16_t port() const;

  // Makes a v1 torrent of `content` (a file or a folder) and seeds it from
  // where it lies. Returns the info hash in lower-case hex.
  std::string seed(const std::filesystem::path& content, int piece_size = 16 * 1024);

  struct SeededHashes {
    std::string v1;            // empty for a v2-only torrent
    std::string v2_truncated;  // the v2 hash cut to 20 bytes, as a btih names it
    std::string magnet;        // libtorrent's own link of the torrent (make_magnet_uri)
  };
  // Makes a hybrid v1+v2 torrent (libtorrent's default kind) of `content`
  // and seeds it; its hashes in lower-case hex. A non-empty `announce` goes
  // into the torrent, and so into its link, as its tracker.
  SeededHashes seed_hybrid(const std::filesystem::path& content, int piece_size = 16 * 1024,
                           const std::string& announce = "");
  // The same for a v2-only torrent.
  SeededHashes seed_v2_only(const std::filesystem::path& content, int piece_size = 16 * 1024,
                            const std::string& announce = "");

  // Downloads a seeded torrent whole with a plain libtorrent session of
  // default settings (no streaming, no deadlines) over one transport, into
  // `folder` (removed afterwards). Seconds taken, or a negative number when
  // it did not finish within `limit_s`.
  double plain_download(const std::string& hash, bool utp, const std::filesystem::path& folder,
                        double limit_s = 300) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A plain libtorrent client of default settings over TCP alone: seconds from
// adding `magnet` to having its metadata, or a negative number when it had
// none within `limit_s`.
double plain_metadata_seconds(const std::string& magnet, double limit_s = 60);

// Writes a v1 torrent file of `content` (a file or a folder) to `out`, with
// `announce` as its tracker when not empty. Returns the info hash in
// lower-case hex.
std::string write_torrent_file(const std::filesystem::path& content, int piece_size, const std::filesystem::path& out,
                               const std::string& announce = "");

// Writes `size` bytes of a reproducible pattern.
void write_pattern_file(const std::filesystem::path& path, std::uint64_t size, unsigned seed = 1);
std::string read_file(const std::filesystem::path& path);

}  // namespace vorla::torrent::testing
