// Boost.Beast lives only here: reading requests and writing the answers that
// stream_request decides. Sockets are plain descriptors: one control thread
// ("stream-server") accepts, backs off and watches for clients that hang up
// while their body waits; each connection is served by a task of its own.
#include "torrent/stream_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <sstream>
#include <thread>
#include <unordered_map>
#include <vector>

#include "base/thread_name.h"
#include "base/unique_fd.h"
#include "platform/runtime.h"

namespace vorla::torrent {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The most a single sendfile span covers; the span also ends at the first
// piece that is not on disk.
constexpr std::size_t kSendSpanBytes = 16u << 20;
constexpr std::chrono::milliseconds kMinBackoff{5};

int millis_until(Clock::time_point t) {
  auto now = Clock::now();
  if (t <= now) return 0;
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(t - now).count();
  return static_cast<int>(std::min<long long>(ms, 1'000'000));
}

// Sends all of `data`; false when the client has gone or the socket was shut.
bool send_all(int fd, const char* data, std::size_t len) {
  while (len > 0) {
    ssize_t n = ::send(fd, data, len, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        pollfd p{fd, POLLOUT, 0};
        ::poll(&p, 1, -1);
        continue;
      }
      return false;
    }
    data += n;
    len -= static_cast<std::size_t>(n);
  }
  return true;
}

// Control characters inside header field values become obs-text (0x80) as
// the bytes arrive, so that the parser reads such a field instead of
// rejecting the request: the range grammar then ignores a Range holding one
// (code 128 is not visible ASCII), and the whole file is sent. The request
// line keeps its bytes. Line ends stay as they are: CR and LF are not
// touched, and only CRLF ends a line for the parser.
class HeaderSanitizer {
 public:
  void apply(char* data, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
      auto b = static_cast<unsigned char>(data[i]);
      if (b == '\n') {
        if (line_len_ == 0 && line_no_ > 0) {
          line_no_ = 0;  // the empty line: the next request begins
        } else if (line_len_ > 0) {
          ++line_no_;
        }
        line_len_ = 0;
      } else if (b != '\r') {
        ++line_len_;
        if (line_no_ > 0 && ((b < 0x20 && b != '\t') || b == 0x7f)) data[i] = static_cast<char>(0x80);
      }
    }
  }

 private:
  std::size_t line_no_ = 0;   // 0: the request line
  std::size_t line_len_ = 0;  // bytes of the current line, CR aside
};

// The connection's socket as Beast's synchronous read stream: every read
// waits at most until the deadline for data.
class RequestReader {
 public:
  RequestReader(int fd, Clock::time_point deadline, HeaderSanitizer& sanitizer)
      : fd_(fd), deadline_(deadline), sanitizer_(sanitizer) {}

  template <typename MutableBufferSequence>
  std::size_t read_some(const MutableBufferSequence& buffers, boost::system::error_code& ec) {
    asio::mutable_buffer b = *asio::buffer_sequence_begin(buffers);
    for (;;) {
      ssize_t n = ::recv(fd_, b.data(), b.size(), MSG_DONTWAIT);
      if (n > 0) {
        sanitizer_.apply(static_cast<char*>(b.data()), static_cast<std::size_t>(n));
        ec = {};
        return static_cast<std::size_t>(n);
      }
      if (n == 0) {
        ec = asio::error::eof;
        return 0;
      }
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) {
        ec.assign(errno, boost::system::system_category());
        return 0;
      }
      int wait = millis_until(deadline_);
      if (wait == 0) {
        ec = asio::error::timed_out;
        return 0;
      }
      pollfd p{fd_, POLLIN, 0};
      ::poll(&p, 1, wait);
    }
  }

  template <typename MutableBufferSequence>
  std::size_t read_some(const MutableBufferSequence& buffers) {
    boost::system::error_code ec;
    std::size_t n = read_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }

 private:
  int fd_;
  Clock::time_point deadline_;
  HeaderSanitizer& sanitizer_;
};

// SIGPIPE from a send to a client that has gone (sendfile has no flag to
// suppress it) stays with the serving thread and is taken there.
class SigpipeGuard {
 public:
  SigpipeGuard() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
  }
  ~SigpipeGuard() {
    sigset_t pending;
    sigemptyset(&pending);
    if (!sigismember(&old_, SIGPIPE) && sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE)) {
      timespec zero{};
      sigtimedwait(&pipe_, nullptr, &zero);
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  SigpipeGuard(const SigpipeGuard&) = delete;
  SigpipeGuard& operator=(const SigpipeGuard&) = delete;

 private:
  sigset_t pipe_, old_;
};

std::string head_of(const StreamReply& reply, unsigned version, bool keep_alive) {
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
  std::ostringstream out;
  out << res.base();
  return std::move(out).str();
}

}  // namespace

struct StreamServer::Impl : std::enable_shared_from_this<Impl> {
  struct Connection {
    int fd = -1;
    // Since when it waits for a request; none while one is served.
    std::optional<Clock::time_point> waiting_since;
    bool closing = false;             // evicted or stopped: its socket is shut
    ByteStream* reading = nullptr;    // a body a hang-up cancels
  };

  std::string token;
  std::weak_ptr<StreamSource> source;
  StreamServerLimits limits;
  UniqueFd listener;
  UniqueFd wake;     // eventfd: stop
  UniqueFd hangups;  // epoll: clients of bodies in progress hanging up
  std::optional<sockaddr_in> bound;

  mutable std::mutex mutex;  // guards the fields below
  bool started = false;
  bool stopped = false;
  std::uint64_t next_id = 1;
  std::unordered_map<std::uint64_t, Connection> connections;

  // ---- the control thread ----

  void control_loop() {
    set_thread_name("stream-server");
    std::chrono::milliseconds backoff{0};
    Clock::time_point retry_at{};
    for (;;) {
      pollfd fds[3] = {{wake.get(), POLLIN, 0}, {hangups.get(), POLLIN, 0}, {listener.get(), POLLIN, 0}};
      nfds_t count = 3;
      int timeout = -1;
      bool backing_off = backoff.count() > 0 && Clock::now() < retry_at;
      if (backing_off) {
        count = 2;  // the listener stays readable: leave it alone until the retry
        timeout = std::max(1, millis_until(retry_at));
      }
      int ready = ::poll(fds, count, timeout);
      {
        std::lock_guard lock(mutex);
        if (stopped) break;
      }
      if (ready < 0) {
        if (errno != EINTR) std::this_thread::sleep_for(kMinBackoff);
        continue;
      }
      if (fds[1].revents) cancel_hung_up();
      if (backing_off ? Clock::now() >= retry_at : (fds[2].revents != 0)) accept_ready(backoff, retry_at);
    }
    listener.reset();
    set_thread_name("rt-task");
  }

  // Accepts until the backlog is empty or the system refuses.
  void accept_ready(std::chrono::milliseconds& backoff, Clock::time_point& retry_at) {
    for (;;) {
      int fd = ::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) {
        backoff = 0ms;
        admit(fd);
        continue;
      }
      int err = errno;
      if (err == EAGAIN || err == EWOULDBLOCK) return;
      // Failures of the one connection: the next one may do.
      if (err == EINTR || err == ECONNABORTED || err == EPROTO || err == EPERM) continue;
      // Descriptors, buffers or memory exhausted (or anything else): give
      // back a descriptor if one is idle and try again later, never at once.
      bool evicted = false;
      if (err == EMFILE || err == ENFILE) {
        std::lock_guard lock(mutex);
        // One already leaving frees its descriptor in a moment: no second.
        bool leaving = std::any_of(connections.begin(), connections.end(),
                                   [](const auto& entry) { return entry.second.closing; });
        if (!leaving) evicted = evict_idle_locked();
      }
      backoff = evicted ? kMinBackoff
                        : std::min<std::chrono::milliseconds>(std::max(backoff * 2, kMinBackoff),
                                                              limits.accept_backoff_max);
      retry_at = Clock::now() + backoff;
      return;
    }
  }

  void admit(int fd) {
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::uint64_t id = 0;
    bool busy = false;
    {
      std::lock_guard lock(mutex);
      if (stopped) {
        ::close(fd);
        return;
      }
      std::size_t live = 0;
      for (const auto& [key, c] : connections) live += c.closing ? 0 : 1;
      busy = live >= limits.max_connections && !evict_idle_locked();
      if (!busy) {
        id = next_id++;
        connections[id] = Connection{fd, Clock::now(), false, nullptr};
      }
    }
    if (busy) {
      // Every connection is busy: no task for this one.
      reject_busy(fd);
      return;
    }
    weft::Runtime::global().spawn([self = shared_from_this(), id, fd] { self->serve(id, fd); });
  }

  // Without blocking: 503, then the socket is closed.
  static void reject_busy(int fd) {
    static constexpr char kBusy[] =
        "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 20\r\n"
        "Retry-After: 1\r\nConnection: close\r\n\r\ntoo many connections";
    ::send(fd, kBusy, sizeof kBusy - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    ::shutdown(fd, SHUT_WR);
    // What the client sent already is read, so the close sends no reset
    // that could discard the answer before the client reads it.
    char sink[4096];
    for (int i = 0; i < 16 && ::recv(fd, sink, sizeof sink, MSG_DONTWAIT) > 0; ++i) {
    }
    ::close(fd);
  }

  // Closes the connection that has waited longest for a request.
  bool evict_idle_locked() {
    Connection* oldest = nullptr;
    for (auto& [key, c] : connections) {
      if (c.closing || !c.waiting_since) continue;
      if (!oldest || *c.waiting_since < *oldest->waiting_since) oldest = &c;
    }
    if (!oldest) return false;
    oldest->closing = true;
    ::shutdown(oldest->fd, SHUT_RDWR);
    return true;
  }

  void cancel_hung_up() {
    epoll_event events[64];
    int n = ::epoll_wait(hangups.get(), events, 64, 0);
    std::lock_guard lock(mutex);
    for (int i = 0; i < n; ++i) {
      // Copied out: epoll_event is packed, so its data field is misaligned.
      const std::uint64_t id = events[i].data.u64;
      auto it = connections.find(id);
      if (it != connections.end() && it->second.reading) it->second.reading->cancel();
    }
  }

  // ---- one connection ----

  void serve(std::uint64_t id, int fd) {
    {
      SigpipeGuard guard;
      serve_requests(id, fd);
    }
    {
      std::lock_guard lock(mutex);
      connections.erase(id);
    }
    ::close(fd);
  }

  // False when the connection is being closed (evicted or stopped).
  bool set_waiting(std::uint64_t id, bool waiting) {
    std::lock_guard lock(mutex);
    auto it = connections.find(id);
    if (it == connections.end() || it->second.closing) return false;
    it->second.waiting_since = waiting ? std::optional(Clock::now()) : std::nullopt;
    return true;
  }

  // While a body is sent, a hang-up of the client cancels its stream.
  bool watch(std::uint64_t id, int fd, ByteStream* stream) {
    std::lock_guard lock(mutex);
    auto it = connections.find(id);
    if (it == connections.end() || it->second.closing) return false;
    it->second.reading = stream;
    epoll_event ev{};
    ev.events = EPOLLRDHUP | EPOLLONESHOT;
    ev.data.u64 = id;
    ::epoll_ctl(hangups.get(), EPOLL_CTL_ADD, fd, &ev);
    return true;
  }

  void unwatch(std::uint64_t id, int fd) {
    std::lock_guard lock(mutex);
    ::epoll_ctl(hangups.get(), EPOLL_CTL_DEL, fd, nullptr);
    if (auto it = connections.find(id); it != connections.end()) it->second.reading = nullptr;
  }

  void serve_requests(std::uint64_t id, int fd) {
    boost::beast::flat_buffer buffer;
    HeaderSanitizer sanitizer;
    for (;;) {
      if (!set_waiting(id, true)) return;
      http::request_parser<http::empty_body> parser;
      parser.header_limit(16 * 1024);
      boost::system::error_code ec;
      RequestReader reader(fd, Clock::now() + limits.idle_timeout, sanitizer);
      http::read_header(reader, buffer, parser, ec);
      if (!set_waiting(id, false)) return;
      if (ec) {
        bool clean_end = ec == http::error::end_of_stream || ec == asio::error::eof ||
                         ec == asio::error::timed_out || ec == asio::error::connection_reset ||
                         ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor ||
                         ec == asio::error::shut_down;
        if (!clean_end && buffer.size() > 0) {
          StreamReply bad;
          bad.status = 400;
          bad.headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
          bad.body = "Bad Request";
          std::string out = head_of(bad, 11, false) + bad.body;
          send_all(fd, out.data(), out.size());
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
      std::string out = head_of(reply, req.version(), keep_alive);
      if (!head) out += reply.body;
      if (!send_all(fd, out.data(), out.size())) return;
      if (reply.stream && !head) {
        if (!watch(id, fd, reply.stream.get())) return;
        bool sent = write_stream(fd, reply);
        unwatch(id, fd);
        if (!sent) return;
      }
      if (!keep_alive) return;
    }
  }

  // The body: spans already on disk straight from the file, the rest read
  // (and waited for) a chunk at a time.
  static bool write_stream(int fd, StreamReply& reply) {
    std::vector<char> buffer;
    std::uint64_t left = reply.stream_bytes;
    while (left > 0) {
      auto max = static_cast<std::size_t>(std::min<std::uint64_t>(left, kSendSpanBytes));
      if (auto span = reply.stream->ready_span(max); span && span->count > 0) {
        auto offset = static_cast<off_t>(span->offset);
        std::size_t sent = 0;
        while (sent < span->count) {
          ssize_t n = ::sendfile(fd, span->fd, &offset, span->count - sent);
          if (n < 0 && errno == EINTR) continue;
          if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd p{fd, POLLOUT, 0};
            ::poll(&p, 1, -1);
            continue;
          }
          if (n <= 0) return false;  // the client has gone, or the file is shorter than its pieces
          sent += static_cast<std::size_t>(n);
        }
        reply.stream->consume(sent);
        left -= sent;
        continue;
      }
      if (buffer.empty()) buffer.resize(STREAM_CHUNK_BYTES);
      std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size()));
      auto got = reply.stream->read(buffer.data(), want);
      if (!got || *got == 0) return false;  // the body ends early; the connection closes
      if (!send_all(fd, buffer.data(), *got)) return false;
      left -= *got;
    }
    return true;
  }
};

StreamServer::StreamServer(std::string token, std::weak_ptr<StreamSource> source, StreamServerLimits limits)
    : token_(std::move(token)), impl_(std::make_shared<Impl>()) {
  impl_->token = token_;
  impl_->source = std::move(source);
  impl_->limits = limits;
  if (impl_->limits.max_connections == 0) impl_->limits.max_connections = 1;
}

StreamServer::~StreamServer() { stop(); }

ErrorOr<void> StreamServer::bind() {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd.valid()) return fail(os_error_text(errno));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return fail(os_error_text(errno));
  if (::listen(fd.get(), 128) != 0) return fail(os_error_text(errno));
  UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake.valid()) return fail(os_error_text(errno));
  UniqueFd hangups(::epoll_create1(EPOLL_CLOEXEC));
  if (!hangups.valid()) return fail(os_error_text(errno));
  std::lock_guard lock(impl_->mutex);
  impl_->listener = std::move(fd);
  impl_->wake = std::move(wake);
  impl_->hangups = std::move(hangups);
  return {};
}

ErrorOr<void> StreamServer::read_addr() {
  if (impl_->bound) return {};
  sockaddr_in local{};
  socklen_t len = sizeof local;
  if (::getsockname(impl_->listener.get(), reinterpret_cast<sockaddr*>(&local), &len) != 0)
    return fail(os_error_text(errno));
  impl_->bound = local;
  return {};
}

std::optional<std::string> StreamServer::addr() const {
  if (!impl_->bound) return std::nullopt;
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &impl_->bound->sin_addr, text, sizeof text);
  return std::string(text) + ":" + std::to_string(ntohs(impl_->bound->sin_port));
}

void StreamServer::start() {
  {
    std::lock_guard lock(impl_->mutex);
    if (impl_->started || impl_->stopped || !impl_->listener.valid()) return;
    impl_->started = true;
  }
  weft::Runtime::global().spawn([impl = impl_] { impl->control_loop(); });
}

void StreamServer::stop() {
  std::lock_guard lock(impl_->mutex);
  if (impl_->stopped) return;
  impl_->stopped = true;
  // Wakes the control thread, every connection waiting for a request and
  // every body waiting for pieces.
  if (impl_->wake.valid()) {
    std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(impl_->wake.get(), &one, sizeof one);
  }
  for (auto& [id, c] : impl_->connections) {
    c.closing = true;
    ::shutdown(c.fd, SHUT_RDWR);
    if (c.reading) c.reading->cancel();
  }
  // The control thread closes the listener when it ends; unstarted, it is closed here.
  if (!impl_->started) impl_->listener.reset();
}

std::size_t StreamServer::connection_count() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->connections.size();
}

}  // namespace vorla::torrent
