// Boost.Beast lives only here: reading requests and writing the answers that
// stream_request decides.
#include "torrent/stream_server.h"

#include <sys/socket.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <mutex>
#include <set>
#include <vector>

#include "base/thread_name.h"
#include "platform/runtime.h"

namespace vorla::torrent {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

std::string socket_error_text(const boost::system::error_code& ec) {
  if (ec.category() == boost::system::system_category()) return os_error_text(ec.value());
  return ec.message();
}

}  // namespace

struct StreamServer::Impl : std::enable_shared_from_this<Impl> {
  std::string token;
  std::weak_ptr<StreamSource> source;
  tcp::acceptor acceptor{weft::Runtime::global().io()};
  std::optional<tcp::endpoint> bound;

  std::mutex mutex;  // guards the fields below
  bool started = false;
  bool stopped = false;
  std::set<int> open_sockets;

  void accept_loop() {
    set_thread_name("stream-server");
    for (;;) {
      tcp::socket socket(weft::Runtime::global().io());
      boost::system::error_code ec;
      acceptor.accept(socket, ec);
      {
        std::lock_guard lock(mutex);
        if (stopped) break;
        if (ec) continue;
        open_sockets.insert(socket.native_handle());
      }
      auto shared = std::make_shared<tcp::socket>(std::move(socket));
      weft::Runtime::global().spawn([self = shared_from_this(), shared] { self->serve(*shared); });
    }
    boost::system::error_code ignored;
    acceptor.close(ignored);
    set_thread_name("rt-task");
  }

  void serve(tcp::socket& socket) {
    serve_requests(socket);
    std::lock_guard lock(mutex);
    open_sockets.erase(socket.native_handle());
    boost::system::error_code ignored;
    socket.close(ignored);
  }

  static bool write_header(tcp::socket& socket, const StreamReply& reply, unsigned version, bool keep_alive,
                           bool head) {
    http::response<http::empty_body> res;
    res.version(version);
    res.result(reply.status);
    bool has_length = false;
    for (const auto& [name, value] : reply.headers) {
      res.insert(name, value);
      has_length = has_length || name == "Content-Length";
    }
    if (!has_length) res.set(http::field::content_length, std::to_string(reply.body.size()));
    res.keep_alive(keep_alive);
    boost::system::error_code ec;
    http::response_serializer<http::empty_body> sr(res);
    http::write_header(socket, sr, ec);
    if (ec) return false;
    if (!head && !reply.body.empty()) asio::write(socket, asio::buffer(reply.body), ec);
    return !ec;
  }

  static bool write_stream(tcp::socket& socket, StreamReply& reply) {
    std::vector<char> buffer(STREAM_CHUNK_BYTES);
    std::uint64_t left = reply.stream_bytes;
    while (left > 0) {
      std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size()));
      auto got = reply.stream->read(buffer.data(), want);
      if (!got || *got == 0) return false;  // the body ends early; the connection closes
      boost::system::error_code ec;
      asio::write(socket, asio::buffer(buffer.data(), *got), ec);
      if (ec) return false;
      left -= *got;
    }
    return true;
  }

  void serve_requests(tcp::socket& socket) {
    boost::beast::flat_buffer buffer;
    for (;;) {
      http::request_parser<http::empty_body> parser;
      parser.header_limit(16 * 1024);
      boost::system::error_code ec;
      http::read_header(socket, buffer, parser, ec);
      if (ec) {
        bool clean_end = ec == http::error::end_of_stream || ec == asio::error::eof ||
                         ec == asio::error::connection_reset || ec == asio::error::operation_aborted ||
                         ec == asio::error::bad_descriptor || ec == asio::error::shut_down;
        if (!clean_end && buffer.size() > 0) {
          StreamReply bad;
          bad.status = 400;
          bad.headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
          bad.body = "Bad Request";
          write_header(socket, bad, 11, false, false);
        }
        return;
      }
      const auto& req = parser.get();
      std::optional<std::string_view> range;
      if (auto it = req.find(http::field::range); it != req.end())
        range = std::string_view(it->value().data(), it->value().size());
      std::string_view method(req.method_string().data(), req.method_string().size());
      std::string_view target(req.target().data(), req.target().size());
      StreamReply reply = handle_stream_request(method, target, range, token, source);
      // A request body is never read, so the connection cannot carry another request.
      bool keep_alive = req.keep_alive() && parser.is_done();
      bool head = req.method() == http::verb::head;
      if (!write_header(socket, reply, req.version(), keep_alive, head)) return;
      if (reply.stream && !head && !write_stream(socket, reply)) return;
      if (!keep_alive) return;
    }
  }
};

StreamServer::StreamServer(std::string token, std::weak_ptr<StreamSource> source)
    : token_(std::move(token)), impl_(std::make_shared<Impl>()) {
  impl_->token = token_;
  impl_->source = std::move(source);
}

StreamServer::~StreamServer() { stop(); }

ErrorOr<void> StreamServer::bind() {
  boost::system::error_code ec;
  tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), 0);
  impl_->acceptor.open(endpoint.protocol(), ec);
  if (!ec) impl_->acceptor.bind(endpoint, ec);
  if (!ec) impl_->acceptor.listen(128, ec);
  if (ec) {
    boost::system::error_code ignored;
    impl_->acceptor.close(ignored);
    return fail(socket_error_text(ec));
  }
  return {};
}

ErrorOr<void> StreamServer::read_addr() {
  if (impl_->bound) return {};
  boost::system::error_code ec;
  auto local = impl_->acceptor.local_endpoint(ec);
  if (ec) return fail(socket_error_text(ec));
  impl_->bound = local;
  return {};
}

std::optional<std::string> StreamServer::addr() const {
  if (!impl_->bound) return std::nullopt;
  return impl_->bound->address().to_string() + ":" + std::to_string(impl_->bound->port());
}

void StreamServer::start() {
  {
    std::lock_guard lock(impl_->mutex);
    if (impl_->started || impl_->stopped || !impl_->acceptor.is_open()) return;
    impl_->started = true;
  }
  weft::Runtime::global().spawn([impl = impl_] { impl->accept_loop(); });
}

void StreamServer::stop() {
  std::lock_guard lock(impl_->mutex);
  if (impl_->stopped) return;
  impl_->stopped = true;
  // Wakes the blocked accept and every connection waiting for pieces.
  if (impl_->acceptor.is_open()) ::shutdown(impl_->acceptor.native_handle(), SHUT_RDWR);
  for (int fd : impl_->open_sockets) ::shutdown(fd, SHUT_RDWR);
  if (!impl_->started) {
    boost::system::error_code ignored;
    impl_->acceptor.close(ignored);
  }
}

}  // namespace vorla::torrent
