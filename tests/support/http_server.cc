/*
 * Answers HTTP requests on a loopback port from one background thread. The constructor listens
 * before it starts that thread, so early connections wait in the queue. The thread serves one
 * connection at a time: it reads up to the blank line after the headers, records the target, calls
 * the handler, sends the answer and closes. The handler runs on that thread, so state it shares
 * with the test needs its own locking.
 */
#include "http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <sstream>

namespace vorla::testing_support {

HttpServer::HttpServer(std::function<HttpResponse(const HttpRequest&)> handler) : handler_(std::move(handler)) {
  listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port is still 0 here, which lets the system pick a free one; getsockname then reads it
  // back.
  bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  listen(listen_fd_, 16);
  socklen_t len = sizeof addr;
  getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  thread_ = std::thread([this] { serve(); });
}

HttpServer::~HttpServer() {
  stop_ = true;
  // An idle thread sees stop_ within one 100 ms poll, and it must end before the descriptor it
  // polls is closed.
  thread_.join();
  close(listen_fd_);
}

std::vector<std::string> HttpServer::targets() const {
  std::lock_guard lock(mutex_);
  return targets_;
}

void HttpServer::serve() {
  while (!stop_) {
    pollfd p{listen_fd_, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::string data;
    char buf[4096];
    // The blank line may arrive split over two reads, so the search covers all the data gathered
    // so far.
    while (data.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      data.append(buf, static_cast<std::size_t>(n));
    }
    HttpRequest req;
    std::istringstream in(data);
    std::string line;
    std::getline(in, line);
    std::istringstream first(line);
    first >> req.method >> req.target;
    while (std::getline(in, line) && line != "\r") {
      auto colon = line.find(':');
      if (colon == std::string::npos) continue;
      std::string name = line.substr(0, colon);
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      // "Range: bytes=0-" arrives here as " bytes=0-\r" and is stored as "bytes=0-" under "range";
      // a repeated header keeps its last value.
      std::string value = line.substr(colon + 1);
      while (!value.empty() && (value.front() == ' ')) value.erase(0, 1);
      while (!value.empty() && (value.back() == '\r' || value.back() == ' ')) value.pop_back();
      req.headers[name] = value;
    }
    {
      // The lock ends before the handler runs, so a handler may itself call targets().
      std::lock_guard lock(mutex_);
      targets_.push_back(req.target);
    }
    HttpResponse res = handler_(req);
    std::string out = "HTTP/1.1 " + std::to_string(res.status) + " X\r\nContent-Type: " + res.content_type +
                      "\r\nContent-Length: " + std::to_string(res.body.size()) + "\r\nConnection: close\r\n\r\n" +
                      res.body;
    send(fd, out.data(), out.size(), MSG_NOSIGNAL);
    close(fd);
  }
}

}  // namespace vorla::testing_support
