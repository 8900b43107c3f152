// A minimal HTTP/1.1 client for tests: one request per connection, the
// answer read until the server closes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vorla::torrent::testing {

struct HttpResponse {
  int status = 0;  // 0: no answer (connection refused or closed)
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::optional<std::string> header(const std::string& name) const;  // any letter case
};

// A connected socket to 127.0.0.1:port, or -1.
int connect_loopback(std::uint16_t port);

// Sends `raw` as it is to 127.0.0.1:port.
HttpResponse http_raw(std::uint16_t port, const std::string& raw);

// A request for the path of a URL "http://127.0.0.1:{port}{path}".
HttpResponse http_request(const std::string& url, const std::string& method = "GET",
                          const std::vector<std::pair<std::string, std::string>>& headers = {});

// The port of a "http://127.0.0.1:{port}/..." URL.
std::uint16_t url_port(const std::string& url);
std::string url_path(const std::string& url);

// Whether a TCP connection to 127.0.0.1:port is accepted.
bool can_connect(std::uint16_t port);

}  // namespace vorla::torrent::testing
