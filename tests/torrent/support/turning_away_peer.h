// A peer on 127.0.0.1 that takes neither transport: it accepts each TCP
// connection and resets it at once, and reads the uTP packets sent to its
// port without ever answering, so uTP attempts time out. Counts both kinds
// of attempt.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <set>
#include <thread>

namespace vorla::torrent::testing {

class TurningAwayPeer {
 public:
  TurningAwayPeer();
  ~TurningAwayPeer();
  TurningAwayPeer(const TurningAwayPeer&) = delete;
  TurningAwayPeer& operator=(const TurningAwayPeer&) = delete;

  std::uint16_t port() const { return port_; }
  int tcp_connections() const { return tcp_connections_.load(); }
  // uTP connection attempts: distinct connection ids of the SYN packets.
  int utp_attempts() const;

 private:
  void run();
  int tcp_fd_ = -1;
  int udp_fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<int> tcp_connections_{0};
  mutable std::mutex mutex_;
  std::set<std::uint16_t> utp_syn_ids_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace vorla::torrent::testing
