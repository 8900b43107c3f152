// A tiny HTTP/1.1 server on 127.0.0.1 for tests: one thread, one request
// per connection, answers from a handler.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vorla::testing_support {

struct HttpRequest {
  std::string method, target;
  std::map<std::string, std::string> headers;  // lower-case names
};

struct HttpResponse {
  int status = 200;
  std::string content_type = "text/html";
  std::string body;
};

class HttpServer {
 public:
  explicit HttpServer(std::function<HttpResponse(const HttpRequest&)> handler);
  ~HttpServer();
  int port() const { return port_; }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  std::vector<std::string> targets() const;  // every request target so far

 private:
  void serve();
  std::function<HttpResponse(const HttpRequest&)> handler_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::vector<std::string> targets_;
  std::thread thread_;
};

}  // namespace vorla::testing_support
