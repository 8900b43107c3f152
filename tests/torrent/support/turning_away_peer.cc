#include "turning_away_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace vorla::torrent::testing {
namespace {

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  return addr;
}

}  // namespace

TurningAwayPeer::TurningAwayPeer() {
  // A TCP port chosen by the system whose number is free for UDP as well.
  for (int tries = 0; tries < 50 && udp_fd_ < 0; ++tries) {
    tcp_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr = loopback(0);
    if (tcp_fd_ < 0 || ::bind(tcp_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(tcp_fd_, 16) != 0) {
      throw std::runtime_error("turning-away peer: TCP listen");
    }
    socklen_t len = sizeof addr;
    ::getsockname(tcp_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    udp_fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (::bind(udp_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(udp_fd_);
      udp_fd_ = -1;
      ::close(tcp_fd_);
      tcp_fd_ = -1;
    }
  }
  if (udp_fd_ < 0) throw std::runtime_error("turning-away peer: no port free for TCP and UDP");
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
