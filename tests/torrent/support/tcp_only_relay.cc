/*
 * One thread polls both sockets and counts what arrives; each accepted connection gets two more
 * threads, one copying each way. The counters and `open_fds_` are shared with callers under
 * `mutex_`. The copying threads never close a socket: the descriptors stay in `open_fds_` until
 * the destructor has joined those threads.
 */
#include "tcp_only_relay.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "http_client.h"
#include "tcp_udp_port.h"

namespace vorla::torrent::testing {
namespace {

// Copies one direction until it ends, then ends the same direction on the
// other side.
void pump(int from, int to) {
  char buffer[64 * 1024];
  for (;;) {
    ssize_t n = ::recv(from, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    // send may take only part of the buffer, so the rest is offered again.
    for (ssize_t sent = 0; sent < n;) {
      ssize_t m = ::send(to, buffer + sent, static_cast<std::size_t>(n - sent), MSG_NOSIGNAL);
      if (m <= 0) {
        ::shutdown(from, SHUT_RD);
        ::shutdown(to, SHUT_WR);
        return;
      }
      sent += m;
    }
  }
  ::shutdown(to, SHUT_WR);
}

}  // namespace

TcpOnlyRelay::TcpOnlyRelay(std::uint16_t peer_port) : peer_port_(peer_port) {
  TcpUdpPort bound = bind_tcp_and_udp("TCP-only relay");
  tcp_fd_ = bound.tcp_fd;
  udp_fd_ = bound.udp_fd;
  port_ = bound.port;
  thread_ = std::thread([this] { run(); });
}

// The order matters. Joining `thread_` first means that no connection is added any more; the
// shutdowns then wake copying threads blocked in recv; closing comes after their join, so no
// descriptor number can be reused while a thread still uses it.
TcpOnlyRelay::~TcpOnlyRelay() {
  stop_.store(true);
  thread_.join();
  {
    std::lock_guard lock(mutex_);
    for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
  }
  for (auto& pump : pumps_) pump.join();
  for (int fd : open_fds_) ::close(fd);
  ::close(tcp_fd_);
  ::close(udp_fd_);
}

TcpOnlyRelay::Contact TcpOnlyRelay::first_contact() const {
  std::lock_guard lock(mutex_);
  return first_;
}

int TcpOnlyRelay::datagrams_before_tcp() const {
  std::lock_guard lock(mutex_);
  return datagrams_before_tcp_;
}

int TcpOnlyRelay::tcp_connections() const {
  std::lock_guard lock(mutex_);
  return tcp_connections_;
}

void TcpOnlyRelay::run() {
  while (!stop_.load()) {
    pollfd fds[2] = {{tcp_fd_, POLLIN, 0}, {udp_fd_, POLLIN, 0}};
    // The 50 ms limit bounds how long a set `stop_` goes unnoticed.
    if (::poll(fds, 2, 50) <= 0) continue;
    // A datagram and a connection seen in the same wake-up: the datagram is
    // counted first, so that a tie never reads as TCP first.
    if (fds[1].revents & POLLIN) {
      char packet[2048];
      // An empty datagram gives 0 and counts too.
      if (::recv(udp_fd_, packet, sizeof packet, 0) >= 0) {
        std::lock_guard lock(mutex_);
        if (first_ == Contact::none) first_ = Contact::udp;
        if (tcp_connections_ == 0) ++datagrams_before_tcp_;
      }
    }
    if (fds[0].revents & POLLIN) {
      int fd = ::accept4(tcp_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) forward(fd);
    }
  }
}

void TcpOnlyRelay::forward(int client_fd) {
  // Connecting comes before the lock, so the getters don't wait for it.
  int peer_fd = connect_loopback(peer_port_);
  std::lock_guard lock(mutex_);
  if (first_ == Contact::none) first_ = Contact::tcp;
  ++tcp_connections_;
  open_fds_.push_back(client_fd);
  // The connection was counted all the same, and the destructor closes the client's socket.
  if (peer_fd < 0) {
    ::shutdown(client_fd, SHUT_RDWR);
    return;
  }
  open_fds_.push_back(peer_fd);
  pumps_.emplace_back(pump, client_fd, peer_fd);
  pumps_.emplace_back(pump, peer_fd, client_fd);
}

}  // namespace vorla::torrent::testing
