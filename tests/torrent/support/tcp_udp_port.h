// A TCP listener and a UDP socket on 127.0.0.1 that share one port chosen by
// the system, as a BitTorrent peer's TCP and uTP do.
#pragma once

#include <cstdint>

namespace vorla::torrent::testing {

struct TcpUdpPort {
  int tcp_fd = -1;  // listening
  int udp_fd = -1;
  std::uint16_t port = 0;
};

// Throws std::runtime_error naming `who` when no such port can be had.
TcpUdpPort bind_tcp_and_udp(const char* who);

}  // namespace vorla::torrent::testing
