// A peer's stand-in on 127.0.0.1 that takes only TCP, as a relay in front of
// it that drops UDP would: each TCP connection is forwarded to the peer's
// port, and the datagrams sent to the relay's own port (uTP) are read and
// dropped, never forwarded or answered. Tells which transport reached it
// first.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <ostream>
#include <thread>
#include <vector>

namespace vorla::torrent::testing {

class TcpOnlyRelay {
 public:
  explicit TcpOnlyRelay(std::uint16_t peer_port);
  ~TcpOnlyRelay();
  TcpOnlyRelay(const TcpOnlyRelay&) = delete;
  TcpOnlyRelay& operator=(const TcpOnlyRelay&) = delete;

  std::uint16_t port() const { return port_; }

  enum class Contact { none, tcp, udp };
  // The transport of the first connection or datagram that came.
  Contact first_contact() const;
  // Datagrams that came before the first TCP connection (all of them while
  // none has come).
  int datagrams_before_tcp() const;
  int tcp_connections() const;

 private:
  void run();
  void forward(int client_fd);

  int tcp_fd_ = -1;
  int udp_fd_ = -1;
  std::uint16_t port_ = 0;
  std::uint16_t peer_port_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  Contact first_ = Contact::none;
  int datagrams_before_tcp_ = 0;
  int tcp_connections_ = 0;
  std::vector<int> open_fds_;  // both ends of every forwarded connection
  std::vector<std::thread> pumps_;  // one per direction of each
  std::thread thread_;
};

inline void PrintTo(TcpOnlyRelay::Contact contact, std::ostream* out) {
  *out << (contact == TcpOnlyRelay::Contact::tcp ? "TCP" : contact == TcpOnlyRelay::Contact::udp ? "UDP" : "none");
}

}  // namespace vorla::torrent::testing
