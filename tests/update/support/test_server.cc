/*
 * Runs a small HTTP or HTTPS server on loopback whose replies come from a handler the test
 * supplies. One thread accepts connections and starts a further thread for each, which reads
 * requests, records them, calls the handler and writes its reply until the connection ends. The
 * recorded requests, the connection threads and the open descriptors are shared under one mutex;
 * the stop flag and the byte count are atomic. Destruction stops the accept thread first and the
 * connection threads after it.
 */
#include "test_server.h"

#include <stdlib.h>
#include <sys/socket.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>

#include <mutex>
#include <set>
#include <thread>

namespace vorla::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// Compares names without regard to case and returns the first match, so later headers of the same
// name are not seen.
std::optional<std::string> HttpRequest::header(std::string_view name) const {
  for (const auto& [n, v] : headers)
    if (beast::iequals(n, beast::string_view(name.data(), name.size()))) return v;
  return std::nullopt;
}

struct TestServer::Impl {
  Handler handler;
  std::optional<asio::ssl::context> tls;
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::thread accept_thread;
  std::atomic<bool> stopping{false};
  std::atomic<std::uint64_t> streamed{0};

  mutable std::mutex mutex;
  std::vector<HttpRequest> seen;
  std::vector<std::thread> connections;
  std::set<int> open_fds;

  void accept_loop() {
    for (;;) {
      tcp::socket socket(io);
      boost::system::error_code ec;
      acceptor.accept(socket, ec);
      // Tested before the error, since the connection that wakes this thread at shutdown is
      // usually accepted without one.
      if (stopping) return;
      if (ec) continue;
      std::lock_guard lock(mutex);
      // The descriptor is noted before the socket moves into its thread. That thread needs the
      // same lock to erase it, so the erase cannot come before the insert.
      open_fds.insert(socket.native_handle());
      connections.emplace_back([this, s = std::move(socket)]() mutable { serve(std::move(s)); });
    }
  }

  void serve(tcp::socket socket) {
    const int fd = socket.native_handle();
    // Forgotten before the socket closes, so the number is never reused
    // while the destructor may still shut it down.
    auto forget = [&] {
      std::lock_guard lock(mutex);
      open_fds.erase(fd);
    };
    if (tls) {
      asio::ssl::stream<tcp::socket> stream(std::move(socket), *tls);
      boost::system::error_code ec;
      stream.handshake(asio::ssl::stream_base::server, ec);
      if (!ec) exchange(stream);
      forget();
    } else {
      exchange(socket);
      forget();
    }
  }

  template <typename Stream>
  void exchange(Stream& stream) {
    // Lives across requests because a read may already take in bytes of the next one.
    beast::flat_buffer buffer;
    for (;;) {
      http::request<http::string_body> req;
      boost::system::error_code ec;
      http::read(stream, buffer, req, ec);
      if (ec) return;
      HttpRequest r;
      r.method = std::string(req.method_string());
      r.target = std::string(req.target());
      for (const auto& f : req) r.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
      {
        std::lock_guard lock(mutex);
        // Recorded before the handler runs, so a request shows up in requests() even if its reply
        // hangs or fails.
        seen.push_back(r);
      }
      // Called without the lock and on the connection's own thread, so handlers may run at the
      // same time and must guard what they share.
      HttpReply reply = handler(r);
      if (reply.hang) {
        char byte;
        asio::read(stream, asio::buffer(&byte, 1), ec);  // until the client or the server goes
        return;
      }
      std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " Test\r\n";
      for (const auto& [n, v] : reply.headers) head += n + ": " + v + "\r\n";
      // With no length given, the client can tell the end of the body only by the close, so a
      // streamed reply always ends the connection.
      if (reply.streamed_length > 0 && reply.stream_unannounced)
        head += "Connection: close\r\n";
      else if (reply.streamed_length > 0)
        head += "Content-Length: " + std::to_string(reply.streamed_length) + "\r\n";
      else if (reply.add_content_length)
        head += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
      head += "\r\n";
      asio::write(stream, asio::buffer(head), ec);
      if (ec) return;
      if (reply.streamed_length > 0) {
        std::string zeros(64 * 1024, '\0');
        std::uint64_t left = reply.streamed_length;
        // Checking the flag for each chunk lets a reply of gigabytes stop early when the server is
        // destroyed. The last chunk may be shorter: 70000 bytes go out as 65536 and 4464.
        while (left > 0 && !stopping) {
          std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, zeros.size()));
          std::size_t w = asio::write(stream, asio::buffer(zeros.data(), n), ec);
          // Added before the error check, so bytes of a write that failed halfway still count.
          streamed += w;
          if (ec) return;
          left -= n;
        }
        return;
      }
      asio::write(stream, asio::buffer(reply.body), ec);
      if (ec || reply.close_after) return;
    }
  }
};

TestServer::TestServer(Handler handler, std::optional<TlsIdentity> tls) : impl_(std::make_unique<Impl>()) {
  impl_->handler = std::move(handler);
  // Tests talk to loopback only; a proxy of the environment must not step in.
  ::setenv("NO_PROXY", "127.0.0.1,localhost", 1);
  ::setenv("no_proxy", "127.0.0.1,localhost", 1);
  if (tls) {
    impl_->tls.emplace(asio::ssl::context::tls_server);
    impl_->tls->use_certificate_chain(asio::buffer(tls->cert_pem));
    impl_->tls->use_private_key(asio::buffer(tls->key_pem), asio::ssl::context::pem);
  }
  // Port 0 lets the system pick a free port, which port() then reads back from the acceptor.
  tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(ep.protocol());
  impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  impl_->acceptor.bind(ep);
  impl_->acceptor.listen();
  // Started last, because the threads read the handler, the TLS context and the acceptor without a
  // lock.
  impl_->accept_thread = std::thread([this] { impl_->accept_loop(); });
}

TestServer::~TestServer() {
  impl_->stopping = true;
  {
    // Wake the blocking accept with a connection of our own.
    tcp::socket wake(impl_->io);
    boost::system::error_code ec;
    wake.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port()), ec);
  }
  // Once this thread has ended, no connection can be added behind the shutdown below.
  impl_->accept_thread.join();
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(impl_->mutex);
    // Ends reads and writes that block in the connection threads, such as a hanging reply.
    for (int fd : impl_->open_fds) ::shutdown(fd, SHUT_RDWR);
    threads.swap(impl_->connections);
  }
  // Joined without the lock, because each thread takes it in forget() before it ends; holding it
  // here would deadlock. A handler that is still running is waited for.
  for (auto& t : threads) t.join();
}

std::uint16_t TestServer::port() const { return impl_->acceptor.local_endpoint().port(); }

std::string TestServer::origin() const {
  return std::string(impl_->tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port());
}

std::vector<HttpRequest> TestServer::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->seen;
}

std::uint64_t TestServer::streamed_bytes() const { return impl_->streamed; }

}  // namespace vorla::testing
