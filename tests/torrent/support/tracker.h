// A tiny HTTP BitTorrent tracker on 127.0.0.1 that answers every announce
// with a fixed list of loopback peers; on request it holds announces back
// until a number of them have come.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace vorla::torrent::testing {

class Tracker {
 public:
  explicit Tracker(std::vector<std::uint16_t> peer_ports);
  ~Tracker();
  Tracker(const Tracker&) = delete;
  Tracker& operator=(const Tracker&) = delete;

  // "http://127.0.0.1:{port}/announce"
  std::string announce_url() const;
  int announces() const { return announces_.load(); }
  // The next `count` announces are answered together once the last of them
  // has come: no torrent that announces meanwhile hears of a peer before
  // all of them have announced.
  void hold_answers(int count) { hold_.store(count); }

 private:
  void run();
  void answer(int fd);
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::vector<std::uint16_t> peers_;
  std::atomic<int> announces_{0};
  std::atomic<int> hold_{0};
  std::vector<int> held_;  // only on the tracker's thread
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A loopback port on which nothing listens when it is returned; another
// process may take it at once. For the benchmarks, which run alone: a test
// holds a RefusedPort instead.
std::uint16_t closed_port();

}  // namespace vorla::torrent::testing
