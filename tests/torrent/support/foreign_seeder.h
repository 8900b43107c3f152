// A seeder that is not libtorrent: foreign_seeder.py, a Python peer over the
// plain wire protocol that drops cancelled requests without a reject (even
// with the fast extension) and may choke and unchoke often. Runs as a child
// process on 127.0.0.1 and ends with this object.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

namespace vorla::torrent::testing {

struct ForeignSeederOptions {
  int piece_length = 256 * 1024;
  bool fast_extension = true;  // advertised; rejects are never sent anyway
  int delay_ms = 20;           // a request waits this long before it is served
  int choke_every_ms = 0;      // 0: never chokes once unchoked
  int choke_for_ms = 300;
};

class ForeignSeeder {
 public:
  ForeignSeeder(const std::filesystem::path& file, const ForeignSeederOptions& options = {});
  ~ForeignSeeder();
  ForeignSeeder(const ForeignSeeder&) = delete;
  ForeignSeeder& operator=(const ForeignSeeder&) = delete;

  std::uint16_t port() const { return port_; }
  const std::string& info_hash() const { return hash_; }

  // The seeder's counters: requests, served, cancels, dropped, chokes,
  // connections (as of the last half second).
  std::map<std::string, long> counters() const;

 private:
  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  std::uint16_t port_ = 0;
  std::string hash_;
  std::filesystem::path stats_;
};

}  // namespace vorla::torrent::testing
