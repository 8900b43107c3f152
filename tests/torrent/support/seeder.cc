/*
 * Makes torrents from local files, seeds them in one libtorrent session and times plain clients
 * that fetch from it. Content goes through torrent_bytes, which hashes it into a bencoded torrent,
 * and seed_torrent, which adds that to the session; Seeder then keeps the torrent info under its
 * hash, where plain_download looks it up. The timing functions each build a throwaway client
 * session and poll it with seconds_until. The rest writes and reads test files.
 */
#include "seeder.h"

#include <libtorrent/add_torrent_params.hpp>
#include <libtorrent/bencode.hpp>
#include <libtorrent/create_torrent.hpp>
#include <libtorrent/ip_filter.hpp>
#include <libtorrent/magnet_uri.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/settings_pack.hpp>
#include <libtorrent/torrent_info.hpp>
#include <libtorrent/torrent_status.hpp>

#include <chrono>
#include <fstream>
#include <map>
#include <thread>
#include <random>
#include <sstream>
#include <stdexcept>

#include "temp_dir.h"

namespace vorla::torrent::testing {

namespace {

// A session on 127.0.0.1 that finds no peers by itself and accepts several
// from the one loopback address.
lt::settings_pack loopback_pack() {
  lt::settings_pack pack;
  pack.set_str(lt::settings_pack::listen_interfaces, "127.0.0.1:0");
  pack.set_bool(lt::settings_pack::enable_dht, false);
  pack.set_bool(lt::settings_pack::enable_lsd, false);
  pack.set_bool(lt::settings_pack::enable_upnp, false);
  pack.set_bool(lt::settings_pack::enable_natpmp, false);
  pack.set_bool(lt::settings_pack::allow_multiple_connections_per_ip, true);
  return pack;
}

// The file list holds paths that begin with the last component of `content`, so the hashes are
// read relative to its parent folder, and seed_torrent uses the same parent as save path. Hashing
// must come before generate, which puts the piece hashes into the torrent.
std::vector<char> torrent_bytes(const std::filesystem::path& content, int piece_size, const std::string& announce = "",
                                lt::create_flags_t kind = lt::create_torrent::v1_only) {
  lt::file_storage fs;
  lt::add_files(fs, content.string());
  lt::create_torrent maker(fs, piece_size, kind);
  if (!announce.empty()) maker.add_tracker(announce);
  lt::set_piece_hashes(maker, content.parent_path().string());
  std::vector<char> bytes;
  lt::bencode(std::back_inserter(bytes), maker.generate());
  return bytes;
}

std::string hex_of(const lt::sha1_hash& hash) {
  std::ostringstream hex;
  hex << hash;
  return hex.str();
}

// Seconds from `start` until `done` holds, polled; negative when it did not
// within `limit_s`.
template <typename F>
double seconds_until(std::chrono::steady_clock::time_point start, double limit_s, F done) {
  // The condition is tested before the limit, so it is checked at least once, and a success seen
  // on the last poll counts even if slightly late. The result is coarse by about the 5 ms sleep
  // plus the time a check takes.
  for (;;) {
    double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (done()) return elapsed;
    if (elapsed > limit_s) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// Seeds a torrent from where its content lies.
std::shared_ptr<const lt::torrent_info> seed_torrent(lt::session& session, const std::vector<char>& bytes,
                                                     const std::filesystem::path& content) {
  lt::add_torrent_params params;
  params.ti = std::make_shared<lt::torrent_info>(bytes, lt::from_span);
  params.save_path = content.parent_path().string();
  // Seed mode takes the files as complete without hashing them first, so the torrent can serve at
  // once. By default libtorrent adds torrents paused and auto-managed; clearing both flags starts
  // this one without waiting for the queue.
  params.flags |= lt::torrent_flags::seed_mode;
  params.flags &= ~(lt::torrent_flags::paused | lt::torrent_flags::auto_managed);
  auto ti = params.ti;
  session.add_torrent(std::move(params));
  return ti;
}

}  // namespace

struct Seeder::Impl {
  std::unique_ptr<lt::session> session;
  std::map<std::string, std::shared_ptr<const lt::torrent_info>> torrents;

  SeededHashes seed(const std::filesystem::path& content, int piece_size, const std::string& announce,
                    lt::create_flags_t kind) {
    auto ti = seed_torrent(*session, torrent_bytes(content, piece_size, announce, kind), content);
    // A v2 hash has 32 bytes, and building a sha1_hash from its data copies the first 20, which
    // print as 40 hex digits.
    const auto& hashes = ti->info_hashes();
    SeededHashes out{hashes.has_v1() ? hex_of(hashes.v1) : "", hex_of(lt::sha1_hash(hashes.v2.data())),
                     lt::make_magnet_uri(*ti)};
    // A hybrid torrent is filed under its v1 hash alone, so plain_download finds it by `v1` and
    // not by `v2_truncated`; a v2-only torrent has just the truncated hash as its key.
    torrents[hashes.has_v1() ? out.v1 : out.v2_truncated] = ti;
    return out;
  }
};

Seeder::Seeder(std::optional<int> upload_limit, Incoming incoming) : impl_(std::make_unique<Impl>()) {
  lt::settings_pack pack = loopback_pack();
  if (incoming == Incoming::utp_only) pack.set_bool(lt::settings_pack::enable_incoming_tcp, false);
  if (incoming == Incoming::tcp_only) pack.set_bool(lt::settings_pack::enable_incoming_utp, false);
  // A tick every 100 ms instead of libtorrent's slower default. Nothing here reads alerts, so the
  // mask turns them all off.
  pack.set_int(lt::settings_pack::tick_interval, 100);
  pack.set_int(lt::settings_pack::alert_mask, 0);
  if (upload_limit) pack.set_int(lt::settings_pack::upload_rate_limit, *upload_limit);
  impl_->session = std::make_unique<lt::session>(lt::session_params(std::move(pack)));
  if (upload_limit) {
    // Peers on 127.0.0.1 are otherwise in the local peer class, which no
    // limit applies to: every address goes to the global class alone.
    const std::uint32_t global = 1u << static_cast<std::uint32_t>(lt::session::global_peer_class_id);
    lt::ip_filter classes;
    classes.add_rule(lt::make_address("0.0.0.0"), lt::make_address("255.255.255.255"), global);
    classes.add_rule(lt::make_address("::"), lt::make_address("ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"), global);
    impl_->session->set_peer_class_filter(classes);
  }
}

// Defined here because unique_ptr needs the complete Impl to delete it, and the header only
// declares that type.
Seeder::~Seeder() = default;

// The session listens on port 0, which lets the system pick a free port; this is the one it got.
std::uint16_t Seeder::port() const { return impl_->session->listen_port(); }

std::string Seeder::seed(const std::filesystem::path& content, int piece_size) {
  auto ti = seed_torrent(*impl_->session, torrent_bytes(content, piece_size), content);
  std::string hash = hex_of(ti->info_hashes().v1);
  impl_->torrents[hash] = ti;
  return hash;
}

Seeder::SeededHashes Seeder::seed_hybrid(const std::filesystem::path& content, int piece_size,
                                         const std::string& announce) {
  // Empty flags make create_torrent produce both v1 and v2 hashes.
  return impl_->seed(content, piece_size, announce, {});
}

Seeder::SeededHashes Seeder::seed_v2_only(const std::filesystem::path& content, int piece_size,
                                          const std::string& announce) {
  return impl_->seed(content, piece_size, announce, lt::create_torrent::v2_only);
}

std::string write_torrent_file(const std::filesystem::path& content, int piece_size, const std::filesystem::path& out,
                               const std::string& announce) {
  std::vector<char> bytes = torrent_bytes(content, piece_size, announce);
  // The temporary stream is closed at the end of this statement, so the file is written out before
  // the function returns. The tracker lies outside the info dictionary and does not change the
  // hash.
  std::ofstream(out, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return hex_of(lt::torrent_info(bytes, lt::from_span).info_hashes().v1);
}

double Seeder::plain_download(const std::string& hash, bool utp, const std::filesystem::path& folder,
                              double limit_s) const {
  auto it = impl_->torrents.find(hash);
  if (it == impl_->torrents.end()) return -1;
  lt::settings_pack pack = loopback_pack();
  pack.set_int(lt::settings_pack::alert_mask, 0);
  pack.set_bool(lt::settings_pack::enable_outgoing_utp, utp);
  pack.set_bool(lt::settings_pack::enable_outgoing_tcp, !utp);
  lt::session client{lt::session_params(std::move(pack))};
  // Data left from an earlier run could be found by the client and shorten the measured download.
  std::filesystem::remove_all(folder);
  lt::add_torrent_params params;
  // The client gets its own copy of the torrent info, apart from the one the seeding session
  // holds.
  params.ti = std::make_shared<lt::torrent_info>(*it->second);
  params.save_path = folder.string();
  params.flags &= ~(lt::torrent_flags::paused | lt::torrent_flags::auto_managed);
  auto handle = client.add_torrent(std::move(params));
  auto start = std::chrono::steady_clock::now();
  // With peer discovery off and perhaps no tracker, the client must be told where the seeder is.
  // It dials over the one transport left enabled above.
  handle.connect_peer(lt::tcp::endpoint(lt::make_address("127.0.0.1"), port()));
  // Empty status flags skip the costlier fields; is_seeding is filled in regardless.
  double seconds = seconds_until(start, limit_s, [&] { return handle.status(lt::status_flags_t{}).is_seeding; });
  client.remove_torrent(handle, lt::session_handle::delete_files);
  std::error_code ec;
  // With an error_code, a failed cleanup does not throw and the measured time is still returned.
  std::filesystem::remove_all(folder, ec);
  return seconds;
}

double plain_metadata_seconds(const std::string& magnet, double limit_s) {
  // Declared before the client so that it is destroyed after it: the folder outlives the session
  // that uses it as save path.
  const vorla::testing::TempDir save;
  lt::settings_pack pack = loopback_pack();
  pack.set_int(lt::settings_pack::alert_mask, 0);
  pack.set_bool(lt::settings_pack::enable_outgoing_utp, false);
  lt::session client{lt::session_params(std::move(pack))};
  lt::error_code ec;
  // No peer is connected by hand here, so the link itself must lead to one, through a tracker or a
  // peer address. A link that does not parse gives -1, the same as a timeout.
  lt::add_torrent_params params = lt::parse_magnet_uri(magnet, ec);
  if (ec) return -1;
  params.save_path = save.path().string();
  params.flags &= ~(lt::torrent_flags::paused | lt::torrent_flags::auto_managed);
  // Files start with priority 0, so the client fetches the metadata and none of the content.
  params.flags |= lt::torrent_flags::default_dont_download;
  auto start = std::chrono::steady_clock::now();
  auto handle = client.add_torrent(std::move(params));
  double seconds = seconds_until(start, limit_s, [&] { return handle.status(lt::status_flags_t{}).has_metadata; });
  client.remove_torrent(handle);
  return seconds;
}

void write_pattern_file(const std::filesystem::path& path, std::uint64_t size, unsigned seed) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  std::mt19937 rng(seed);
  std::vector<char> chunk(1 << 16);
  while (size > 0) {
    // The whole chunk is filled even when only part of it is written. A size of 70000 takes 65536
    // bytes, then 4464. With the same seed, a shorter file is therefore a prefix of a longer one.
    for (auto& c : chunk) c = static_cast<char>(rng());
    auto n = static_cast<std::size_t>(std::min<std::uint64_t>(size, chunk.size()));
    out.write(chunk.data(), static_cast<std::streamsize>(n));
    size -= n;
  }
}

// A file that cannot be opened gives an empty string, just as an empty file does.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace vorla::torrent::testing
