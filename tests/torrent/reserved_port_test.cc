// The port handed to a foreign BitTorrent client stays the client's own from
// the moment it is chosen: no server of another test can bind it meanwhile,
// while the client, which binds with SO_REUSEADDR, can still listen on it.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "support/client_seeder.h"
#include "support/http_client.h"

namespace vorla::torrent {
namespace {

// A TCP socket bound to 127.0.0.1:port, -1 when the bind fails.
int bound_socket(std::uint16_t port, bool reuse_address) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  if (reuse_address) ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

TEST(ReservedPort, OnlyAListenerThatReusesAddressesCanTakeIt) {
  const testing::ReservedPort reserved;
  ASSERT_NE(reserved.port(), 0);

  const int other = bound_socket(reserved.port(), false);
  EXPECT_EQ(other, -1) << "another server took the reserved port";
  if (other >= 0) ::close(other);

  const int client = bound_socket(reserved.port(), true);
  ASSERT_GE(client, 0) << "the client could not bind its port";
  ASSERT_EQ(::listen(client, 4), 0) << "the client could not listen on its port";
  const int peer = testing::connect_loopback(reserved.port());
  EXPECT_GE(peer, 0) << "nobody answered on the client's port";
  const int accepted = ::accept4(client, nullptr, nullptr, SOCK_CLOEXEC);
  EXPECT_GE(accepted, 0) << "the connection did not reach the client";

  const int late = bound_socket(reserved.port(), true);
  EXPECT_EQ(late, -1) << "another server took the port the client listens on";
  for (int fd : {late, accepted, peer, client})
    if (fd >= 0) ::close(fd);
}

}  // namespace
}  // namespace vorla::torrent
