#include "turning_away_peer.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "tcp_udp_port.h"

namespace vorla::torrent::testing {

TurningAwayPeer::TurningAwayPeer() {
  TcpUdpPort bound = bind_tcp_and_udp("turning-away peer");
  tcp_fd_ = bound.tcp_fd;
  udp_fd_ = bound.udp_fd;
  port_ = bound.port;
  thread_ = std::thread([this] { run(); });
}

TurningAwayPeer::~TurningAwayPeer() {
  stop_.store(true);
  thread_.join();
  ::close(tcp_fd_);
  ::close(udp_fd_);
}

int TurningAwayPeer::utp_attempts() const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(utp_syn_ids_.size());
}

void TurningAwayPeer::run() {
  while (!stop_.load()) {
    pollfd fds[2] = {{tcp_fd_, POLLIN, 0}, {udp_fd_, POLLIN, 0}};
    if (::poll(fds, 2, 50) <= 0) continue;
    if (fds[0].revents & POLLIN) {
      int fd = ::accept4(tcp_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) {
        ++tcp_connections_;
        // A close with a zero linger time resets the connection.
        linger reset{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        ::close(fd);
      }
    }
    if (fds[1].revents & POLLIN) {
      unsigned char packet[2048];
      ssize_t n = ::recv(udp_fd_, packet, sizeof packet, 0);
      // uTP header: type (4 = SYN) and version 1 in the first byte, the
      // connection id in bytes 2 and 3; a resent SYN keeps its id.
      if (n >= 20 && packet[0] == 0x41) {
        std::lock_guard lock(mutex_);
        utp_syn_ids_.insert(static_cast<std::uint16_t>(packet[2] << 8 | packet[3]));
      }
    }
  }
}

}  // namespace vorla::torrent::testing
