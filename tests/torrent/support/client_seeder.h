// A real BitTorrent client as the only seeder of one file on 127.0.0.1:
// rtorrent or transmission-cli, run as a child process with its own
// configuration (no DHT, peer exchange, local discovery or port mapping) and
// ended with this object. For benchmarks: the tests do not need the clients.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

#include "refused_port.h"

namespace vorla::torrent::testing {

enum class SeedingClient { rtorrent, transmission };

const char* client_name(SeedingClient client);
// Whether the client's program is on PATH.
bool client_installed(SeedingClient client);

// A loopback port kept from every other socket until a client that binds
// with SO_REUSEADDR, as both clients do, listens on it: a socket bound to it
// with SO_REUSEADDR that never listens. A port only seen free and let go
// again could be taken by another test before the client binds it.
class ReservedPort {
 public:
  ReservedPort();
  ~ReservedPort();
  ReservedPort(const ReservedPort&) = delete;
  ReservedPort& operator=(const ReservedPort&) = delete;
  std::uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

class ClientSeeder {
 public:
  // Seeds `file` (where it lies) with pieces of `piece_size` bytes; `work`
  // holds the torrent file and the client's own state. Returns once the
  // client has checked the file and offers every piece to a peer that
  // connects; throws when it does not within `ready_limit`.
  ClientSeeder(SeedingClient client, const std::filesystem::path& file, const std::filesystem::path& work,
               int piece_size, std::chrono::seconds ready_limit = std::chrono::seconds(120));
  ~ClientSeeder();
  ClientSeeder(const ClientSeeder&) = delete;
  ClientSeeder& operator=(const ClientSeeder&) = delete;

  std::uint16_t port() const { return port_; }
  const std::string& info_hash() const { return hash_; }

 private:
  void stop();

  // rtorrent takes no torrent without a tracker; nothing listens there.
  vorla::testing::RefusedPort tracker_;
  ReservedPort reserved_;
  pid_t pid_ = -1;
  std::uint16_t port_ = 0;
  std::string hash_;
  std::filesystem::path work_;
};

}  // namespace vorla::torrent::testing
