// A loopback HTTP or HTTPS server for tests, on 127.0.0.1 and a port the
// system chooses. Each connection runs on its own thread; the handler
// answers each request.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "test_crypto.h"

namespace vorla::testing {

struct HttpRequest {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;  // in the order received
  std::optional<std::string> header(std::string_view name) const;  // first, any case
};

struct HttpReply {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers{};
  std::string body{};
  // Content-Length is added from the body unless this is false.
  bool add_content_length = true;
  // Announces this many body bytes and streams zeros until they are sent or
  // the client goes away (then the connection ends).
  std::uint64_t streamed_length = 0;
  // With streamed_length: no Content-Length is sent; the body runs until
  // the connection ends.
  bool stream_unannounced = false;
  // Sends nothing and waits until the client goes away.
  bool hang = false;
  // Ends the connection after this reply.
  bool close_after = false;

  static HttpReply redirect(int status, std::string location) {
    HttpReply r;
    r.status = status;
    r.headers.emplace_back("Location", std::move(location));
    return r;
  }
};

class TestServer {
 public:
  using Handler = std::function<HttpReply(const HttpRequest&)>;

  // Plain HTTP, or HTTPS with `tls`.
  explicit TestServer(Handler handler, std::optional<TlsIdentity> tls = std::nullopt);
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  // "http://127.0.0.1:<port>" or "https://127.0.0.1:<port>".
  std::string origin() const;
  std::uint16_t port() const;
  std::vector<HttpRequest> requests() const;
  // Body bytes written by streamed replies so far.
  std::uint64_t streamed_bytes() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vorla::testing
