// A seeder that is not libtorrent: foreign_seeder.py, a Python peer over the
// plain wire protocol, TCP only (uTP attempts go unanswered), that drops
// cancelled requests without a reject (even with the fast extension), and
// may choke and unchoke often, unchoke only at choke rounds, or serve far
// requests slowly at first. Runs as a child process on 127.0.0.1 and ends
// with this object.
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
  // Unchokes on interest, not at the handshake; a peer interested later than
  // prompt_interest_ms after the handshake, or choked before (for saying
  // not interested), waits choke_round_ms for its round. 0: off.
  int choke_round_ms = 0;
  int prompt_interest_ms = 2000;
  // After a request more than far_pieces pieces from the one before,
  // requests are answered only at pulses every far_pulse_ms for
  // far_spell_ms. 0: off.
  int far_pulse_ms = 0;
  int far_pieces = 8;
  int far_spell_ms = 3000;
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
  // connections, round_unchokes, far_jumps, datagrams (unanswered, to its
  // port), datagrams_first (those before the first TCP connection); as of
  // the last half second.
  std::map<std::string, long> counters() const;

 private:
  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  std::uint16_t port_ = 0;
  std::string hash_;
  std::filesystem::path stats_;
};

}  // namespace vorla::torrent::testing
