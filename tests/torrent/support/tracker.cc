/*
 * A single thread accepts, reads and answers one connection after another, so `held_` needs no
 * lock; callers reach it only through atomics. A held connection stays open and unanswered until
 * enough others have joined it.
 */
#include "tracker.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace vorla::torrent::testing {
namespace {

int bind_loopback(std::uint16_t& port, bool listen_too) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) throw std::runtime_error("bind");
  if (listen_too && ::listen(fd, 16) != 0) throw std::runtime_error("listen");
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  port = ntohs(addr.sin_port);
  return fd;
}

}  // namespace

// The port is bound without listening, just to learn a free number, and released again.
std::uint16_t closed_port() {
  std::uint16_t port = 0;
  ::close(bind_loopback(port, false));
  return port;
}

Tracker::Tracker(std::vector<std::uint16_t> peer_ports) : peers_(std::move(peer_ports)) {
  listen_fd_ = bind_loopback(port_, true);
  thread_ = std::thread([this] { run(); });
}

// `stop_` is set before the shutdown wakes the blocked accept, so that `run` sees it and returns.
// `held_` is touched only after the join.
Tracker::~Tracker() {
  stop_.store(true);
  ::shutdown(listen_fd_, SHUT_RDWR);
  thread_.join();
  ::close(listen_fd_);
  for (int fd : held_) ::close(fd);
}

std::string Tracker::announce_url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/announce"; }

void Tracker::run() {
  while (!stop_.load()) {
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (stop_.load()) return;
      continue;
    }
    std::string request;
    char buf[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      request.append(buf, static_cast<std::size_t>(n));
    }
    ++announces_;
    // With a hold of 3, two connections are kept; the third brings the size to 3, ends the hold
    // and has all three answered.
    if (hold_.load() > 0) {
      held_.push_back(fd);
      if (static_cast<int>(held_.size()) < hold_.load()) continue;
      hold_.store(0);
      for (int held : held_) answer(held);
      held_.clear();
      continue;
    }
    answer(fd);
  }
}

void Tracker::answer(int fd) {
  std::string peers;
  for (auto port : peers_) {
    // The explicit length keeps the zero bytes of 127.0.0.1. Each peer takes six bytes, the port
    // high byte first: 6881 becomes 0x1a 0xe1.
    peers += std::string("\x7f\x00\x00\x01", 4);
    peers.push_back(static_cast<char>(port >> 8));
    peers.push_back(static_cast<char>(port & 0xff));
  }
  // The peers string is prefixed with its length in bytes, so two peers give "5:peers12:".
  std::string body = "d8:completei1e10:incompletei0e8:intervali1800e5:peers" + std::to_string(peers.size()) + ":" +
                     peers + "e";
  std::string response = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " +
                         std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  ::send(fd, response.data(), response.size(), MSG_NOSIGNAL);
  ::close(fd);
}

}  // namespace vorla::torrent::testing
