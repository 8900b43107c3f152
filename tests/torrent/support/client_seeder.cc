/*
 * Runs a real client as a child process that seeds one file on loopback, and holds the constructor
 * back until a peer can get every piece from it. The constructor writes the torrent and the
 * client's settings, forks, then polls with its own BitTorrent handshake until the client offers
 * the whole file, exits or runs out of time. The port comes from a bound socket that stays open
 * throughout, and the child's pid ties the constructor to the shutdown code, which also deletes
 * the work directory.
 */
#include "client_seeder.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "http_client.h"
#include "seeder.h"

namespace vorla::torrent::testing {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// One recv may return only part of a message, so this loops until n bytes are in. A closed
// connection, an error and a receive timeout all give false.
bool read_exact(int fd, char* out, std::size_t n) {
  std::size_t got = 0;
  while (got < n) {
    ssize_t r = ::recv(fd, out + got, n - got, 0);
    if (r <= 0) return false;
    got += static_cast<std::size_t>(r);
  }
  return true;
}

std::uint32_t be32(const char* p) {
  // Going through unsigned char keeps a byte of 0x80 or more from sign-extending over the higher
  // ones. Bytes 00 00 01 02 give 258.
  auto u = [&](int i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(p[i])); };
  return u(0) << 24 | u(1) << 16 | u(2) << 8 | u(3);
}

// Whether a peer at `port` answers a handshake for the torrent with every
// one of its `pieces` (a full bitfield, or have-all).
bool offers_every_piece(std::uint16_t port, const std::string& hash_hex, std::uint64_t pieces) {
  int fd = connect_loopback(port);
  if (fd < 0) return false;
  // Bounds each recv, so a client that accepts but stays silent cannot block the caller's polling
  // loop for good.
  timeval tv{2, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  // The literal is split because \x13B would be read as one hex escape. 0x13 is 19, the length of
  // the protocol name.
  std::string hs = "\x13" "BitTorrent protocol";
  hs += std::string("\0\0\0\0\0\0\0\x04", 8);  // fast extension: have-all is allowed
  // Turns 40 hex digits into 20 raw bytes. With the 20-byte peer id the handshake is 1 + 19 + 8 +
  // 20 + 20 = 68 bytes, the size read back below.
  for (std::size_t i = 0; i < 40; i += 2) hs.push_back(static_cast<char>(std::stoi(hash_hex.substr(i, 2), nullptr, 16)));
  hs += "-VT0001-probe0000000";
  bool full = false;
  char head[68];
  if (::send(fd, hs.data(), hs.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(hs.size()) && read_exact(fd, head, 68)) {
    // Other messages may come before the bitfield, so up to eight are read, keep-alives included.
    for (int i = 0; i < 8 && !full; ++i) {
      char len[4];
      if (!read_exact(fd, len, 4)) break;
      std::uint32_t n = be32(len);
      // A keep-alive has no id byte, so msg[0] must not be read for it.
      if (n == 0) continue;
      if (n > (1u << 20)) break;
      std::vector<char> msg(n);
      if (!read_exact(fd, msg.data(), n)) break;
      if (msg[0] == 0x0E) {  // have all
        full = true;
      } else if (msg[0] == 5) {  // bitfield
        std::uint64_t have = 0;
        // Byte 0 is the message id and the high bit comes first: piece 10 is in msg[2] under mask
        // 0x20. A bitfield that is too short leaves the count below pieces.
        for (std::uint64_t p = 0; p < pieces && 1 + p / 8 < n; ++p)
          if (static_cast<unsigned char>(msg[1 + p / 8]) & (0x80 >> (p % 8))) ++have;
        full = have == pieces;
        break;
      } else if (msg[0] == 0x0F) {  // have none
        break;
      }
    }
  }
  ::close(fd);
  return full;
}

// The stream closes on return, so the settings are on disk before the client is started.
void write_text(const fs::path& path, const std::string& text) {
  std::ofstream out(path);
  out << text;
}

std::vector<std::string> rtorrent_args(const fs::path& work, const fs::path& file, const fs::path& torrent,
                                       std::uint16_t port) {
  fs::create_directories(work / "session");
  std::string p = std::to_string(port);
  write_text(work / "rtorrent.rc",
             "system.daemon.set = true\n"
             "session.path.set = " + (work / "session").string() + "\n"
             "directory.default.set = " + file.parent_path().string() + "\n"
             "network.bind_address.set = 127.0.0.1\n"
             "network.port_range.set = " + p + "-" + p + "\n"
             "network.port_random.set = no\n"
             "dht.mode.set = disable\n"
             "protocol.pex.set = no\n"
             "trackers.use_udp.set = no\n");
  return {"rtorrent", "-n", "-o", "import=" + (work / "rtorrent.rc").string(), torrent.string()};
}

std::vector<std::string> transmission_args(const fs::path& work, const fs::path& file, const fs::path& torrent,
                                           std::uint16_t port) {
  fs::create_directories(work / "config");
  write_text(work / "config" / "settings.json",
             "{\n"
             "  \"bind-address-ipv4\": \"127.0.0.1\",\n"
             "  \"bind-address-ipv6\": \"::1\",\n"
             "  \"dht-enabled\": false,\n"
             "  \"lpd-enabled\": false,\n"
             "  \"pex-enabled\": false,\n"
             "  \"port-forwarding-enabled\": false,\n"
             "  \"utp-enabled\": true,\n"
             "  \"peer-port\": " + std::to_string(port) + ",\n"
             "  \"peer-port-random-on-start\": false\n"
             "}\n");
  return {"transmission-cli", "-g", (work / "config").string(), "-w", file.parent_path().string(),
          "-p", std::to_string(port), "-D", "-M", torrent.string()};
}

}  // namespace

// Binds to port 0, so the kernel picks a free one, and getsockname reads it back. Close-on-exec
// keeps the client from inheriting the socket.
ReservedPort::ReservedPort() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
  const int on = 1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (fd_ < 0 || ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
      ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    // The destructor does not run when a constructor throws, so the socket is closed here.
    if (fd_ >= 0) ::close(fd_);
    throw std::runtime_error("no loopback port to reserve");
  }
  port_ = ntohs(addr.sin_port);
}

ReservedPort::~ReservedPort() { ::close(fd_); }

const char* client_name(SeedingClient client) {
  return client == SeedingClient::rtorrent ? "rtorrent" : "transmission";
}

bool client_installed(SeedingClient client) {
  const char* program = client == SeedingClient::rtorrent ? "rtorrent" : "transmission-cli";
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  std::size_t from = 0;
  // The <= also visits an empty last entry, which yields the bare program name, looked up in the
  // current directory. For "/a:/b" from goes 0, 3, 6 and stops.
  while (from <= dirs.size()) {
    std::size_t to = dirs.find(':', from);
    if (to == std::string::npos) to = dirs.size();
    fs::path candidate = fs::path(dirs.substr(from, to - from)) / program;
    if (::access(candidate.c_str(), X_OK) == 0) return true;
    from = to + 1;
  }
  return false;
}

ClientSeeder::ClientSeeder(SeedingClient client, const fs::path& file, const fs::path& work, int piece_size,
                           std::chrono::seconds ready_limit)
    : work_(work) {
  // The directory is emptied first, so the file to seed must not lie inside it.
  fs::remove_all(work_);
  fs::create_directories(work_);
  const fs::path torrent = work_ / "seed.torrent";
  hash_ = write_torrent_file(file, piece_size, torrent,
                             "http://127.0.0.1:" + std::to_string(tracker_.port()) + "/announce");
  // Rounds up for a shorter last piece: 100 bytes in pieces of 30 give 129 / 30 = 4.
  const std::uint64_t pieces = (fs::file_size(file) + static_cast<std::uint64_t>(piece_size) - 1) /
                               static_cast<std::uint64_t>(piece_size);
  port_ = reserved_.port();
  std::vector<std::string> args = client == SeedingClient::rtorrent ? rtorrent_args(work_, file, torrent, port_)
                                                                     : transmission_args(work_, file, torrent, port_);
  std::vector<char*> argv;
  // The pointers refer into args, which must stay unchanged until exec.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::string home = work_.string();
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork");
  // The child leads its own process group, so stop() can signal it with any helpers it starts. A
  // failed exec ends it with 127, which the parent's loop sees as an early exit.
  if (pid_ == 0) {
    ::setpgid(0, 0);
    int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::setenv("HOME", home.c_str(), 1);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  auto until = Clock::now() + ready_limit;
  while (Clock::now() < until) {
    if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
      // The child has been reaped, so its pid may be reused; clearing it keeps stop() from
      // signalling another process. stop() is called by hand because the destructor does not run
      // after a throw here.
      pid_ = -1;
      stop();
      throw std::runtime_error(std::string(client_name(client)) + " ended before it seeded");
    }
    if (offers_every_piece(port_, hash_, pieces)) {
      // transmission turns away a second connection from one address until
      // it has dropped the first, this check's, at one of its half-second
      // pulses; a peer turned away is tried again only much later.
      std::this_thread::sleep_for(std::chrono::seconds(2));
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  stop();
  throw std::runtime_error(std::string(client_name(client)) + " did not seed within the limit");
}

// Members are destroyed after this body, so the port stays reserved until the client has ended.
ClientSeeder::~ClientSeeder() { stop(); }

// Asks the group to end, waits up to five seconds, then kills it. A second call finds no pid and
// just repeats the directory removal.
void ClientSeeder::stop() {
  if (pid_ > 0) {
    ::kill(-pid_, SIGTERM);
    auto until = Clock::now() + std::chrono::seconds(5);
    while (Clock::now() < until && ::waitpid(pid_, nullptr, WNOHANG) == 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // If the loop above already reaped the child, this returns -1 rather than 0, and the kill is
    // skipped.
    if (::waitpid(pid_, nullptr, WNOHANG) == 0) {
      ::kill(-pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
  }
  // The error code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  fs::remove_all(work_, ec);
}

}  // namespace vorla::torrent::testing
