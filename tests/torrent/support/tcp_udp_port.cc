/*
 * Lets the system pick a TCP port, then tries to bind UDP to the same number, and starts over with
 * a new port when that number is taken.
 */
#include "tcp_udp_port.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

namespace vorla::torrent::testing {

TcpUdpPort bind_tcp_and_udp(const char* who) {
  // A TCP port chosen by the system whose number is free for UDP as well.
  for (int tries = 0; tries < 50; ++tries) {
    TcpUdpPort out;
    out.tcp_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Port 0 asks the system for a free one.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (out.tcp_fd < 0 || ::bind(out.tcp_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(out.tcp_fd, 16) != 0) {
      throw std::runtime_error(std::string(who) + ": TCP listen");
    }
    // getsockname writes the chosen port into `addr`, which the UDP bind below then uses
    // unchanged.
    socklen_t len = sizeof addr;
    ::getsockname(out.tcp_fd, reinterpret_cast<sockaddr*>(&addr), &len);
    out.port = ntohs(addr.sin_port);
    out.udp_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // On success the caller owns both descriptors.
    if (::bind(out.udp_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return out;
    ::close(out.udp_fd);
    ::close(out.tcp_fd);
  }
  throw std::runtime_error(std::string(who) + ": no port free for TCP and UDP");
}

}  // namespace vorla::torrent::testing
