/*
 * Builds a GET or other bodiless request as text, sends it over a fresh loopback connection and
 * splits whatever comes back into status, headers and body. http_request takes port and path out
 * of the URL and hands the text to http_raw, which does the socket work and the parsing. Failures
 * to connect or to get a full header block show as status 0, while a malformed URL throws.
 */
#include "http_client.h"

#include "base/text.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

namespace vorla::torrent::testing {

int connect_loopback(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

std::optional<std::string> HttpResponse::header(const std::string& name) const {
  for (const auto& [k, v] : headers)
    if (iequals_ascii(k, name)) return v;
  return std::nullopt;
}

HttpResponse http_raw(std::uint16_t port, const std::string& raw) {
  HttpResponse response;
  int fd = connect_loopback(port);
  if (fd < 0) return response;
  std::size_t sent = 0;
  // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a closed connection
  // into an error instead of a fatal SIGPIPE, and what the server has already answered is still
  // read below.
  while (sent < raw.size()) {
    ssize_t n = ::send(fd, raw.data() + sent, raw.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  std::string data;
  char buf[65536];
  // Only the server's close or an error ends this loop, which is why http_request sends
  // "Connection: close". The body is kept as received: Content-Length is not checked and chunks
  // are not decoded.
  for (;;) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    data.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  std::size_t end = data.find("\r\n\r\n");
  if (end == std::string::npos) return response;
  std::string head = data.substr(0, end);
  response.body = data.substr(end + 4);
  std::size_t line_end = head.find("\r\n");
  std::string status_line = head.substr(0, line_end);
  // In "HTTP/1.1 200 OK" the space is at index 8, so atoi starts at index 9 and stops after 200.
  std::size_t sp = status_line.find(' ');
  if (sp != std::string::npos) response.status = std::atoi(status_line.c_str() + sp + 1);
  std::size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
  while (pos < head.size()) {
    std::size_t next = head.find("\r\n", pos);
    if (next == std::string::npos) next = head.size();
    std::string line = head.substr(pos, next - pos);
    std::size_t colon = line.find(':');
    if (colon != std::string::npos) {
      std::string value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      response.headers.emplace_back(line.substr(0, colon), value);
    }
    pos = next + 2;
  }
  return response;
}

std::uint16_t url_port(const std::string& url) {
  const std::string prefix = "http://127.0.0.1:";
  if (url.rfind(prefix, 0) != 0) throw std::invalid_argument("not a loopback URL: " + url);
  // stoi stops at the first character that is no digit: "8080/a" gives 8080.
  return static_cast<std::uint16_t>(std::stoi(url.substr(prefix.size())));
}

std::string url_path(const std::string& url) {
  std::size_t slash = url.find('/', std::string("http://").size());
  return slash == std::string::npos ? "/" : url.substr(slash);
}

HttpResponse http_request(const std::string& url, const std::string& method,
                          const std::vector<std::pair<std::string, std::string>>& headers) {
  std::string raw = method + " " + url_path(url) + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
  for (const auto& [k, v] : headers) raw += k + ": " + v + "\r\n";
  raw += "\r\n";
  return http_raw(url_port(url), raw);
}

bool can_connect(std::uint16_t port) {
  int fd = connect_loopback(port);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

}  // namespace vorla::torrent::testing
