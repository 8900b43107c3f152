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

namespace vorla::torrent::testing {

enum class SeedingClient { rtorrent, transmission };

const char* client_name(SeedingClient client);
// Whether the client's program is on PATH.
bool client_installed(SeedingClient client);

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

  pid_t pid_ = -1;
  std::uint16_t port_ = 0;
  std::string hash_;
  std::filesystem::path work_;
};

}  // namespace vorla::torrent::testing
