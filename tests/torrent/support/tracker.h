// A tiny HTTP BitTorrent tracker on 127.0.0.1 that answers every announce
// with a fixed list of loopback peers.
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

 private:
  void run();
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::vector<std::uint16_t> peers_;
  std::atomic<int> announces_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A loopback port on which nothing listens.
std::uint16_t closed_port();

}  // namespace vorla::torrent::testing
