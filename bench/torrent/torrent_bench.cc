// Streaming benchmark, all on 127.0.0.1:
// 1. A fully downloaded 200 MB file served by the loopback server, against a
//    plain read of the same file (the floor) and python3 -m http.server
//    serving it, measured in the same run.
// 2. torrent_open to the first byte of the stream, and a range request into
//    a region not yet downloaded (seek) to its first byte, with a local
//    seeder whose upload is limited.
// 3. Side by side, a 200 MB file from a local libtorrent seeder and from a
//    seeder that is not libtorrent (foreign_seeder.py: drops cancelled
//    requests silently, fast extension advertised), each unlimited: open to
//    first byte, seek first byte, and whole-file throughput through the
//    stream URL and, apart from it, of the engine's download alone (no
//    reader); with, as the reference, a plain libtorrent client of
//    default settings downloading the same file from the same libtorrent
//    seeder over TCP and over uTP.
// 4. Starting and seeking against each kind of seeder, side by side: a
//    libtorrent seeder, the test seeder in each of its behaviours (TCP only;
//    dropping cancelled requests; unchoking only at choke rounds; serving
//    far requests slowly at first) and, where they are installed, rtorrent
//    and transmission-cli (scripts/setup --bench installs them): a plain
//    TCP libtorrent client's metadata time, torrent_open, open to first
//    byte and a seek's first byte.
// 5. Transports: torrent_open of a seeder that takes only TCP (behind a
//    relay that drops UDP), alone and beside peers that are owed a uTP
//    attempt (one that resets TCP, a port that refuses it) in its own swarm
//    and in another torrent's swarm being opened at the same time, as
//    ratios to it alone; and torrent_open of a seeder that takes only uTP.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "support/client_seeder.h"
#include "support/foreign_seeder.h"
#include "support/http_client.h"
#include "support/loopback_options.h"
#include "support/seeder.h"
#include "support/stream_check.h"
#include "support/tcp_only_relay.h"
#include "support/tracker.h"
#include "support/turning_away_peer.h"
#include "torrent/engine_config.h"
#include "torrent/torrent_engine.h"
#include "torrent/torrents.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using namespace vorla::torrent;
using vorla::torrent::testing::loopback_options;
using vorla::torrent::testing::connect_loopback;
using vorla::torrent::testing::url_path;
using vorla::torrent::testing::url_port;

namespace {

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

struct Fetch {
  std::uint64_t body_bytes = 0;
  double first_byte_s = -1;  // from the send to the first body byte
  double total_s = 0;
};

// GET with an optional range; reads (and drops) the whole answer, or only up
// to the first body byte when `first_byte_only`.
Fetch fetch(std::uint16_t port, const std::string& path, const std::string& range, bool first_byte_only) {
  Fetch out;
  int fd = connect_loopback(port);
  if (fd < 0) return out;
  std::string req = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
  if (!range.empty()) req += "Range: " + range + "\r\n";
  req += "\r\n";
  auto start = Clock::now();
  ::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
  std::vector<char> buf(1 << 20);
  std::string head;
  bool in_body = false;
  for (;;) {
    ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
    if (n <= 0) break;
    std::size_t body_from = 0;
    if (!in_body) {
      head.append(buf.data(), static_cast<std::size_t>(n));
      auto end = head.find("\r\n\r\n");
      if (end == std::string::npos) continue;
      in_body = true;
      std::size_t consumed = head.size() - static_cast<std::size_t>(n);
      body_from = end + 4 - consumed;
    }
    std::size_t body = static_cast<std::size_t>(n) - body_from;
    if (body > 0 && out.first_byte_s < 0) {
      out.first_byte_s = seconds_since(start);
      if (first_byte_only) break;
    }
    out.body_bytes += body;
  }
  out.total_s = seconds_since(start);
  ::close(fd);
  return out;
}

double plain_read(const fs::path& path) {
  auto start = Clock::now();
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  std::vector<char> buf(256 * 1024);
  volatile char sink = 0;
  for (;;) {
    ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n <= 0) break;
    sink = sink + buf[static_cast<std::size_t>(n) - 1];
  }
  ::close(fd);
  return seconds_since(start);
}

std::string magnet(const std::string& hash, const vorla::torrent::testing::Tracker& tracker) {
  return "magnet:?xt=urn:btih:" + hash + "&tr=" + tracker.announce_url();
}

// python3 -m http.server on a free port, serving `dir`.
struct PythonServer {
  pid_t pid = -1;
  std::uint16_t port = 0;
  PythonServer(const fs::path& dir) {
    port = vorla::torrent::testing::closed_port();
    pid = ::fork();
    if (pid == 0) {
      int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 1);
      ::dup2(null, 2);
      std::string p = std::to_string(port);
      ::execlp("python3", "python3", "-m", "http.server", p.c_str(), "--bind", "127.0.0.1", "--directory",
               dir.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    for (int i = 0; i < 200; ++i) {
      int fd = connect_loopback(port);
      if (fd >= 0) {
        ::close(fd);
        return;
      }
      std::this_thread::sleep_for(25ms);
    }
  }
  ~PythonServer() {
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
  }
};

// The transport's own ceiling: a bare socket server that answers every
// request with the file, read and sent 256 KiB at a time.
struct BareServer {
  int listen_fd = -1;
  std::uint16_t port = 0;
  std::thread thread;
  BareServer(const fs::path& file) {
    listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listen_fd, 8);
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
    thread = std::thread([this, file] {
      std::vector<char> buf(256 * 1024);
      for (;;) {
        int fd = ::accept(listen_fd, nullptr, nullptr);
        if (fd < 0) return;
        ::recv(fd, buf.data(), buf.size(), 0);
        std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(fs::file_size(file)) + "\r\n\r\n";
        ::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
        int in = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        for (;;) {
          ssize_t n = ::read(in, buf.data(), buf.size());
          if (n <= 0 || ::send(fd, buf.data(), static_cast<std::size_t>(n), MSG_NOSIGNAL) != n) break;
        }
        ::close(in);
        ::close(fd);
      }
    });
  }
  ~BareServer() {
    ::shutdown(listen_fd, SHUT_RDWR);
    thread.join();
    ::close(listen_fd);
  }
};

double best_of(int runs, const std::function<double()>& f) {
  double best = 1e9;
  for (int i = 0; i < runs; ++i) best = std::min(best, f());
  return best;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  // One table alone: "whole" the side-by-side streams of a whole file (3),
  // "start" starting and seeking against each seeder (4), "transport" the
  // seeders of one transport beside peers owed uTP (5).
  const std::string only = argc > 1 ? argv[1] : "";
  const bool one_table = only == "start" || only == "whole" || only == "transport";
  const fs::path dir = fs::temp_directory_path() / ("vorla-torrent-bench-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  const std::uint64_t size = 200ull * 1000 * 1000;
  const fs::path big = dir / "seed" / "big.mkv";
  vorla::torrent::testing::write_pattern_file(big, size, 11);

  // ---- 1. throughput of a fully downloaded file ----
  if (!one_table) {
    vorla::torrent::testing::Seeder seeder;
    std::string hash = seeder.seed(big, 1 << 20);
    vorla::torrent::testing::Tracker tracker({seeder.port()});
    Torrents torrents(loopback_options(dir / "cache-throughput"));
    auto info = torrent_open(torrents, magnet(hash, tracker));
    if (!info) {
      std::fprintf(stderr, "open failed: %s\n", info.error().c_str());
      return 1;
    }
    auto warm = fetch(url_port(info->url), url_path(info->url), "", false);  // downloads everything
    if (warm.body_bytes != size) {
      std::fprintf(stderr, "short body: %llu\n", static_cast<unsigned long long>(warm.body_bytes));
      return 1;
    }
    const fs::path cached = torrents.engine()->config().cache_dir / hash / "big.mkv";
    PythonServer python(big.parent_path());
    BareServer bare(cached);

    const int runs = 5;
    double floor_s = best_of(runs, [&] { return plain_read(cached); });
    double server_s = best_of(runs, [&] { return fetch(url_port(info->url), url_path(info->url), "", false).total_s; });
    double python_s = best_of(runs, [&] { return fetch(python.port, "/big.mkv", "", false).total_s; });
    double bare_s = best_of(runs, [&] { return fetch(bare.port, "/", "", false).total_s; });
    auto mbps = [&](double s) { return static_cast<double>(size) / s / 1e6; };
    std::printf("throughput, %llu bytes, best of %d:\n", static_cast<unsigned long long>(size), runs);
    std::printf("  plain file read (floor)  %8.1f MB/s\n", mbps(floor_s));
    std::printf("  loopback stream server   %8.1f MB/s  = %5.1f%% of the floor\n", mbps(server_s),
                100.0 * floor_s / server_s);
    std::printf("  bare loopback socket     %8.1f MB/s  = %5.1f%% of the floor (the transport's ceiling)\n",
                mbps(bare_s), 100.0 * floor_s / bare_s);
    std::printf("  python3 -m http.server   %8.1f MB/s  = %5.1f%% of the floor; server/python = %.2fx\n",
                mbps(python_s), 100.0 * floor_s / python_s, python_s / server_s);
    std::printf("  serving: %.2fx python3 -m http.server (target >= 1.00), %.0f%% of the bare socket (target >= 80%%)\n",
                python_s / server_s, 100.0 * bare_s / server_s);
    torrents.shutdown();
  }

  // ---- 2. first byte and seek with a rate-limited seeder ----
  if (!one_table) {
    const std::uint64_t small = 50ull * 1000 * 1000;
    const fs::path file = dir / "seed2" / "film.mkv";
    vorla::torrent::testing::write_pattern_file(file, small, 12);
    // 4 MB/s keeps most of the file undownloaded while the requests run.
    vorla::torrent::testing::Seeder seeder(4 * 1000 * 1000);
    std::string hash = seeder.seed(file, 256 * 1024);
    vorla::torrent::testing::Tracker tracker({seeder.port()});
    std::vector<double> open_s, first_s, seek_s;
    const int runs = 5;
    for (int i = 0; i < runs; ++i) {
      Torrents torrents(loopback_options(dir / ("cache-latency-" + std::to_string(i))));
      // The engine start (session, server) is not part of an open.
      (void)torrent_engine(torrents);
      auto start = Clock::now();
      auto info = torrent_open(torrents, magnet(hash, tracker));
      if (!info) {
        std::fprintf(stderr, "open failed: %s\n", info.error().c_str());
        return 1;
      }
      double opened = seconds_since(start);
      auto first = fetch(url_port(info->url), url_path(info->url), "bytes=0-", true);
      double to_first = seconds_since(start);
      auto seek = fetch(url_port(info->url), url_path(info->url), "bytes=" + std::to_string(small * 8 / 10) + "-", true);
      open_s.push_back(opened);
      first_s.push_back(to_first);
      seek_s.push_back(seek.first_byte_s);
      (void)first;
      torrents.shutdown();
    }
    std::printf("latency with a local seeder at 4 MB/s, 50 MB file, median of %d:\n", runs);
    std::printf("  torrent_open answered          %7.1f ms\n", 1e3 * median(open_s));
    std::printf("  open to first byte of stream   %7.1f ms  (target < 500 ms)\n", 1e3 * median(first_s));
    std::printf("  seek (range at 80%%) first byte %7.1f ms  (target < 300 ms)\n", 1e3 * median(seek_s));
  }
  // ---- 3. libtorrent seeder and foreign seeder, side by side ----
  if (only.empty() || only == "whole") {
    struct Row {
      std::vector<double> open_s, first_s, seek_s, whole_s, engine_s;
      int failures = 0;
    };
    const int runs = 3;
    auto measure = [&](const std::string& hash, std::uint16_t peer_port, const std::string& label) {
      Row row;
      vorla::torrent::testing::Tracker tracker({peer_port});
      const std::uint64_t far = size / 10 * 8;
      for (int i = 0; i < runs; ++i) {
        {
          Torrents torrents(loopback_options(dir / ("cache-side-" + label + "-" + std::to_string(i))));
          (void)torrent_engine(torrents);
          auto start = Clock::now();
          auto info = torrent_open(torrents, magnet(hash, tracker));
          if (!info) {
            ++row.failures;
            continue;
          }
          row.open_s.push_back(seconds_since(start));
          auto first = vorla::torrent::testing::check_stream(info->url, 0, big, 60s, 1);
          row.first_s.push_back(seconds_since(start));
          auto seek = vorla::torrent::testing::check_stream(info->url, far, big, 60s, 1);
          row.seek_s.push_back(seek.first_byte_s);
          if (!first.matches || !seek.matches || first.stalled || seek.stalled) ++row.failures;
          torrents.shutdown();
        }
        {
          Torrents torrents(loopback_options(dir / ("cache-whole-" + label + "-" + std::to_string(i))));
          (void)torrent_engine(torrents);
          auto info = torrent_open(torrents, magnet(hash, tracker));
          if (!info) {
            ++row.failures;
            continue;
          }
          // Read and dropped, as a player would take it: comparing every
          // byte with the source cost the reader a fifth of a fast
          // download. The content is checked by the rows above and by the
          // end-to-end tests of whole streams.
          auto whole = fetch(url_port(info->url), url_path(info->url), "", false);
          if (whole.body_bytes != size) ++row.failures;
          else row.whole_s.push_back(whole.total_s);
          torrents.shutdown();
        }
        {
          // The same download with no reader: what the engine and the
          // transport take, apart from the stream.
          Torrents torrents(loopback_options(dir / ("cache-engine-" + label + "-" + std::to_string(i))));
          (void)torrent_engine(torrents);
          auto info = torrent_open(torrents, magnet(hash, tracker));
          if (!info) {
            ++row.failures;
            continue;
          }
          auto start = Clock::now();
          bool done = false;
          while (seconds_since(start) < 120) {
            auto status = torrent_status(torrents, info->info_hash);
            if (status && status->file_done >= size) {
              done = true;
              break;
            }
            std::this_thread::sleep_for(5ms);
          }
          if (done) row.engine_s.push_back(seconds_since(start));
          else ++row.failures;
          torrents.shutdown();
        }
      }
      return row;
    };
    vorla::torrent::testing::Seeder lt_seeder;
    std::string lt_hash = lt_seeder.seed(big, 1 << 20);
    Row lt_row = measure(lt_hash, lt_seeder.port(), "lt");
    std::vector<double> tcp_s, utp_s;
    for (int i = 0; i < runs; ++i) {
      tcp_s.push_back(lt_seeder.plain_download(lt_hash, false, dir / "plain-tcp"));
      utp_s.push_back(lt_seeder.plain_download(lt_hash, true, dir / "plain-utp"));
    }
    Row foreign_row;
    {
      vorla::torrent::testing::ForeignSeeder foreign(big, {.piece_length = 1 << 20, .fast_extension = true});
      foreign_row = measure(foreign.info_hash(), foreign.port(), "foreign");
      auto c = foreign.counters();
      std::printf("foreign seeder counters: requests %ld, cancels %ld, cancelled requests dropped unanswered %ld\n",
                  c["requests"], c["cancels"], c["dropped"]);
    }
    auto ms = [](const std::vector<double>& v) { return v.empty() ? -1.0 : 1e3 * median(v); };
    auto rate = [&](const std::vector<double>& v) { return v.empty() ? 0.0 : static_cast<double>(size) / median(v) / 1e6; };
    std::printf("streams of a %llu-byte file, median of %d, local seeders without limits:\n",
                static_cast<unsigned long long>(size), runs);
    std::printf("                                   libtorrent seeder   foreign seeder\n");
    std::printf("  torrent_open answered            %10.1f ms    %10.1f ms\n", ms(lt_row.open_s), ms(foreign_row.open_s));
    std::printf("  open to first byte of stream     %10.1f ms    %10.1f ms\n", ms(lt_row.first_s), ms(foreign_row.first_s));
    std::printf("  seek (range at 80%%) first byte   %10.1f ms    %10.1f ms\n", ms(lt_row.seek_s), ms(foreign_row.seek_s));
    std::printf("  whole file through the stream    %10.1f MB/s  %10.1f MB/s\n", rate(lt_row.whole_s),
                rate(foreign_row.whole_s));
    std::printf("  whole file, engine alone         %10.1f MB/s  %10.1f MB/s  (no reader)\n", rate(lt_row.engine_s),
                rate(foreign_row.engine_s));
    std::printf("  failed or stalled runs           %10d       %10d\n", lt_row.failures, foreign_row.failures);
    bool plain_ok = std::all_of(tcp_s.begin(), tcp_s.end(), [](double v) { return v > 0; }) &&
                    std::all_of(utp_s.begin(), utp_s.end(), [](double v) { return v > 0; });
    std::printf("reference, a plain libtorrent client (default settings) on the same libtorrent seeder:\n");
    if (plain_ok) {
      std::printf("  over TCP                         %10.1f MB/s\n", rate(tcp_s));
      std::printf("  over uTP                         %10.1f MB/s  = %.2fx of TCP\n", rate(utp_s),
                  median(tcp_s) / median(utp_s));
      if (!lt_row.engine_s.empty())
        std::printf("  the engine alone / plain TCP     %10.2fx\n", median(tcp_s) / median(lt_row.engine_s));
      if (!lt_row.whole_s.empty())
        std::printf("  the stream (above) / plain TCP   %10.2fx  (target >= 0.9x)\n", median(tcp_s) / median(lt_row.whole_s));
    } else {
      std::printf("  a plain download did not finish\n");
    }
  }
  // ---- 4. start and seek against each kind of seeder ----
  if (only.empty() || only == "start") {
    namespace t = vorla::torrent::testing;
    struct Seeding {
      std::unique_ptr<t::Seeder> lt;
      std::unique_ptr<t::ForeignSeeder> foreign;
      std::unique_ptr<t::ClientSeeder> client;
      std::uint16_t port = 0;
      std::string hash;
    };
    struct Kind {
      const char* label;
      std::function<Seeding()> start;
    };
    const int piece = 256 * 1024;
    auto foreign = [&](t::ForeignSeederOptions o) {
      return [&big, o, piece] {
        Seeding s;
        t::ForeignSeederOptions options = o;
        options.piece_length = piece;
        s.foreign = std::make_unique<t::ForeignSeeder>(big, options);
        s.port = s.foreign->port();
        s.hash = s.foreign->info_hash();
        return s;
      };
    };
    std::vector<Kind> kinds = {
        {"libtorrent seeder",
         [&] {
           Seeding s;
           s.lt = std::make_unique<t::Seeder>();
           s.hash = s.lt->seed(big, piece);
           s.port = s.lt->port();
           return s;
         }},
        {"test seeder, TCP only, drops cancels", foreign({.fast_extension = true})},
        {"test seeder, unchokes at 10 s rounds", foreign({.fast_extension = false, .choke_round_ms = 10000})},
        {"test seeder, far requests slow (500 ms pulses)", foreign({.fast_extension = true, .far_pulse_ms = 500})},
    };
    for (auto client : {t::SeedingClient::rtorrent, t::SeedingClient::transmission}) {
      if (!t::client_installed(client)) {
        std::printf("(%s is not installed: no row for it; scripts/setup --bench installs it)\n", t::client_name(client));
        continue;
      }
      kinds.push_back({t::client_name(client), [&dir, &big, client, piece] {
                         Seeding s;
                         s.client = std::make_unique<t::ClientSeeder>(client, big, dir / "client-work", piece);
                         s.port = s.client->port();
                         s.hash = s.client->info_hash();
                         return s;
                       }});
    }
    const int runs = 3;
    std::printf("start and seek, %llu-byte file, 256 KiB pieces, the only seeder, median of %d (ms; - when none):\n",
                static_cast<unsigned long long>(size), runs);
    std::printf("  %-46s %10s %10s %8s %10s %10s %6s\n", "seeder", "plain TCP", "open", "open/TCP", "1st byte",
                "seek 1st", "failed");
    for (auto& kind : kinds) {
      std::vector<double> plain_s, open_s, first_s, seek_s;
      int failures = 0;
      try {
        Seeding seeding = kind.start();
        t::Tracker tracker({seeding.port});
        for (int i = 0; i < runs; ++i) {
          double plain = t::plain_metadata_seconds(magnet(seeding.hash, tracker), 30);
          if (plain >= 0) plain_s.push_back(plain);
          else ++failures;
          // Some clients refuse a second connection from one address until
          // they have seen the first one close.
          std::this_thread::sleep_for(1s);
          auto options = loopback_options(dir / ("cache-start-" + std::to_string(i)));
          options.open_timeout = 30s;
          Torrents torrents(options);
          (void)torrent_engine(torrents);
          auto start = Clock::now();
          auto info = torrent_open(torrents, magnet(seeding.hash, tracker));
          if (!info) {
            ++failures;
            continue;
          }
          open_s.push_back(seconds_since(start));
          auto first = t::check_stream(info->url, 0, big, 60s, 1);
          if (first.first_byte_s >= 0 && first.matches) first_s.push_back(first.first_byte_s);
          else ++failures;
          auto seek = t::check_stream(info->url, size / 10 * 8 + 4321, big, 60s, 1);
          if (seek.first_byte_s >= 0 && seek.matches) seek_s.push_back(seek.first_byte_s);
          else ++failures;
          torrents.shutdown();
          std::this_thread::sleep_for(1s);
        }
      } catch (const std::exception& e) {
        std::printf("  %-46s could not seed: %s\n", kind.label, e.what());
        continue;
      }
      auto ms = [](const std::vector<double>& v) { return v.empty() ? -1.0 : 1e3 * median(v); };
      double ratio = plain_s.empty() || open_s.empty() ? 0 : median(open_s) / median(plain_s);
      std::printf("  %-46s %10.0f %10.0f %7.2fx %10.0f %10.0f %6d\n", kind.label, ms(plain_s), ms(open_s), ratio,
                  ms(first_s), ms(seek_s), failures);
      // Each run: seeders that unchoke at rounds or send at pulses vary
      // from run to run far more than a median shows.
      auto runs_of = [](const std::vector<double>& v) {
        std::string out;
        char one[32];
        for (double s : v) {
          std::snprintf(one, sizeof one, "%s%.0f", out.empty() ? "" : "/", 1e3 * s);
          out.append(one);
        }
        return out.empty() ? std::string("-") : out;
      };
      std::printf("  %-46s each run: open %s, 1st byte %s, seek 1st %s\n", "", runs_of(open_s).c_str(),
                  runs_of(first_s).c_str(), runs_of(seek_s).c_str());
      std::fflush(stdout);
    }
    std::printf("  targets: open <= 1.5x the plain TCP client's metadata time, first byte < 1000 ms after the open,\n"
                "  seek first byte < 500 ms\n");
  }
  // ---- 5. transports: one seeder beside peers owed a uTP attempt ----
  if (only.empty() || only == "transport") {
    namespace t = vorla::torrent::testing;
    const fs::path file = dir / "seed5" / "clip.bin";
    t::write_pattern_file(file, 3 * 1000 * 1000, 13);
    t::Seeder tcp_seeder(std::nullopt, t::Seeder::Incoming::tcp_only);
    const std::string tcp_hash = tcp_seeder.seed(file, 64 * 1024);
    t::Seeder utp_seeder(std::nullopt, t::Seeder::Incoming::utp_only);
    const std::string utp_hash = utp_seeder.seed(file, 64 * 1024);
    enum class Hostile { none, own_swarm, both_swarms };
    int datagrams_before_tcp = 0;
    // One open on a fresh engine; seconds, negative when it failed.
    auto open_once = [&](bool tcp_only, Hostile hostile, const std::string& label) {
      t::TcpOnlyRelay relay(tcp_seeder.port());
      t::TurningAwayPeer resetting;
      const std::uint16_t refused = t::closed_port();
      std::vector<std::uint16_t> peers{tcp_only ? relay.port() : utp_seeder.port()};
      if (hostile != Hostile::none) {
        peers.push_back(resetting.port());
        peers.push_back(refused);
      }
      t::Tracker tracker(peers);
      t::Tracker hostile_tracker({resetting.port(), refused});
      auto options = loopback_options(dir / ("cache-transport-" + label));
      options.open_timeout = 8s;
      Torrents torrents(options);
      (void)torrent_engine(torrents);
      std::thread other;
      if (hostile == Hostile::both_swarms) {
        // Nobody seeds the other torrent: its open runs until its time-out.
        // The seeder's open starts once the resetting peer has had its uTP
        // attempt and turned TCP away again.
        other = std::thread([&] { (void)torrent_open(torrents, magnet(std::string(40, 'd'), hostile_tracker)); });
        auto until = Clock::now() + 30s;
        while (Clock::now() < until && (resetting.utp_attempts() < 1 || resetting.tcp_connections() < 2))
          std::this_thread::sleep_for(10ms);
      }
      auto start = Clock::now();
      auto info = torrent_open(torrents, magnet(tcp_only ? tcp_hash : utp_hash, tracker));
      double seconds = info ? seconds_since(start) : -1;
      if (other.joinable()) other.join();
      torrents.shutdown();
      if (tcp_only) datagrams_before_tcp += relay.datagrams_before_tcp();
      return seconds;
    };
    const int runs = 5;
    struct Case {
      const char* label;
      bool tcp_only;
      Hostile hostile;
      std::vector<double> open_s;
      int failures = 0;
    };
    std::vector<Case> cases = {
        {"TCP-only seeder alone (the reference)", true, Hostile::none, {}},
        {"... with them in its swarm", true, Hostile::own_swarm, {}},
        {"... and in another torrent's swarm", true, Hostile::both_swarms, {}},
        {"uTP-only seeder alone", false, Hostile::none, {}},
    };
    // Runs interleaved, so that a slow spell of the machine falls on every
    // case alike.
    for (int i = 0; i < runs; ++i) {
      for (std::size_t c = 0; c < cases.size(); ++c) {
        double seconds = open_once(cases[c].tcp_only, cases[c].hostile, std::to_string(c) + "-" + std::to_string(i));
        if (seconds >= 0) cases[c].open_s.push_back(seconds);
        else ++cases[c].failures;
      }
    }
    auto ms = [](const std::vector<double>& v) { return v.empty() ? -1.0 : 1e3 * median(v); };
    std::printf("torrent_open, 3 MB file, peers owed uTP: one resetting TCP and a refused port; median of %d:\n", runs);
    for (const auto& c : cases) {
      std::printf("  %-44s %8.1f ms", c.label, ms(c.open_s));
      if (c.tcp_only && c.hostile != Hostile::none && !c.open_s.empty() && !cases[0].open_s.empty())
        std::printf("  = %.2fx the seeder alone (target <= 1.50x)", median(c.open_s) / median(cases[0].open_s));
      if (!c.tcp_only) std::printf("  (target < 500 ms)");
      if (c.failures > 0) std::printf("  %d failed", c.failures);
      std::printf("\n");
    }
    std::printf("  UDP datagrams at the TCP-only seeder before its first TCP connection, all runs: %d\n",
                datagrams_before_tcp);
  }
  fs::remove_all(dir);
  return 0;
}
