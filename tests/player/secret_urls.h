// URLs whose user information, path, query and fragment each hold a word
// that must never reach a log, and a loopback port that refuses them.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace vorla::player::testing {

inline constexpr const char* kUrlSecrets[] = {"USERSECRET", "PWSECRET", "PATHSECRET", "QSECRET", "FRAGSECRET"};

inline std::string secret_url(int port) {
  return "http://USERSECRET:PWSECRET@127.0.0.1:" + std::to_string(port) +
         "/PATHSECRET/film.mp4?access_token=QSECRET#FRAGSECRET";
}

// The same secrets in URLs that libmpv repeats with a space and quotes in
// them: no pattern can tell where such a URL ends in a line.
inline std::vector<std::string> odd_secret_urls(int port) {
  std::string origin = "http://USERSECRET:PWSECRET@127.0.0.1:" + std::to_string(port);
  return {origin + "/PATHSECRET/it's my film.mp4?access_token=QSECRET#FRAGSECRET",
          origin + "/PATHSECRET.mp4?q=\"QSECRET\"&x=1#FRAGSECRET"};
}

// The port of a loopback URL.
inline int port_of(const std::string& url) { return std::stoi(url.substr(url.find("127.0.0.1:") + 10)); }

// A loopback port that refuses connections for as long as the owner lives:
// a socket bound to it that never listens. A port only seen free and let go
// again could be bound by another test's server before it is used.
class RefusedPort {
 public:
  RefusedPort() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
      port_ = ntohs(addr.sin_port);
  }
  ~RefusedPort() {
    if (fd_ >= 0) ::close(fd_);
  }
  RefusedPort(const RefusedPort&) = delete;
  RefusedPort& operator=(const RefusedPort&) = delete;
  // 0 when no socket could be bound.
  int port() const { return port_; }

 private:
  int fd_;
  int port_ = 0;
};

}  // namespace vorla::player::testing
