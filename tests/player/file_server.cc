#include "file_server.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace vorla::player::testing {
namespace {

// The zeroed address leaves the port at 0, so bind takes a free one and getsockname reads back
// which. The caller owns the returned descriptor.
int listen_loopback(int& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 64) != 0) {
    ::close(fd);
    throw std::runtime_error("bind/listen on 127.0.0.1");
  }
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  port = ntohs(addr.sin_port);
  return fd;
}

// send may take only part of the data, so the loop advances by what was accepted. MSG_NOSIGNAL
// makes a client that hung up a false return instead of a SIGPIPE that would end the test process.
bool send_all(int fd, const char* data, std::size_t n) {
  while (n > 0) {
    ssize_t sent = ::send(fd, data, n, MSG_NOSIGNAL);
    if (sent <= 0) return false;
    data += sent;
    n -= static_cast<std::size_t>(sent);
  }
  return true;
}

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return s;
}

}  // namespace

FileServer::FileServer(std::filesystem::path file, bool gated, bool ranges)
    : file_(std::move(file)), ranges_(ranges), gated_(gated) {
  listen_fd_ = listen_loopback(port_);
  acceptor_ = std::thread([this] { accept_loop(); });
}

// The lock is released before the joins because serve takes it again to finish. The acceptor is
// joined first, so threads_ can no longer grow while it is walked.
FileServer::~FileServer() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
  }
  gate_cv_.notify_all();
  ::shutdown(listen_fd_, SHUT_RDWR);
  acceptor_.join();
  ::close(listen_fd_);
  for (auto& t : threads_) t.join();
}

std::string FileServer::url() const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/" + file_.filename().string();
}

void FileServer::open_gate() {
  {
    std::lock_guard lock(mutex_);
    gated_ = false;
  }
  gate_cv_.notify_all();
}

void FileServer::set_delay(std::chrono::milliseconds delay) {
  std::lock_guard lock(mutex_);
  delay_ = delay;
}

std::vector<std::string> FileServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::size_t FileServer::connections() const {
  std::lock_guard lock(mutex_);
  return connections_;
}

void FileServer::accept_loop() {
  for (;;) {
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    std::lock_guard lock(mutex_);
    // A connection accepted after the destructor went through open_fds_ would miss its shutdown,
    // so it is closed here and gets no thread.
    if (stopping_) {
      ::close(fd);
      return;
    }
    ++connections_;
    open_fds_.push_back(fd);
    threads_.emplace_back([this, fd] { serve(fd); });
  }
}

void FileServer::serve(int fd) {
  {
    std::unique_lock lock(mutex_);
    // The delay starts only once the gate is passed, and only teardown cuts it short. Nothing is
    // read before that, so a held connection counts in connections() but is not yet in requests().
    gate_cv_.wait(lock, [&] { return !gated_ || stopping_; });
    gate_cv_.wait_for(lock, delay_, [&] { return stopping_; });
  }
  std::string head;
  char buf[4096];
  while (head.find("\r\n\r\n") == std::string::npos) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    head.append(buf, static_cast<std::size_t>(n));
  }
  if (head.find("\r\n\r\n") != std::string::npos) {
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(head);
    }
    std::ifstream in(file_, std::ios::binary);
    in.seekg(0, std::ios::end);
    const long long size = in.tellg();
    long long first = 0, last = size - 1;
    bool ranged = false;
    std::string l = lower(head);
    if (auto at = l.find("\r\nrange: bytes="); ranges_ && at != std::string::npos) {
      // The 15 skips "\r\nrange: bytes=". For a 1000-byte file, "100-199" sends 100 bytes, while
      // "900-" and "900-2000" both stop at byte 999. A suffix form such as "-500" scans as a
      // negative start and gets the whole file.
      long long a = -1, b = -1;
      int got = std::sscanf(l.c_str() + at + 15, "%lld-%lld", &a, &b);
      if (got >= 1 && a >= 0) {
        ranged = true;
        first = a;
        if (got == 2 && b >= a) last = std::min(b, size - 1);
      }
    }
    std::string reply;
    if (ranged && first >= size) {
      reply = "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */" + std::to_string(size) +
              "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      send_all(fd, reply.data(), reply.size());
    } else {
      long long length = last - first + 1;
      reply = std::string(ranged ? "HTTP/1.1 206 Partial Content\r\n" : "HTTP/1.1 200 OK\r\n") +
              "Content-Type: application/octet-stream\r\n" + (ranges_ ? "Accept-Ranges: bytes\r\n" : "") +
              "Content-Length: " +
              std::to_string(length) + "\r\n";
      if (ranged) {
        reply += "Content-Range: bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
                 std::to_string(size) + "\r\n";
      }
      reply += "Connection: close\r\n\r\n";
      bool ok = send_all(fd, reply.data(), reply.size());
      in.seekg(first);
      std::vector<char> chunk(64 * 1024);
      while (ok && length > 0) {
        auto want = static_cast<std::streamsize>(std::min<long long>(length, (long long)chunk.size()));
        in.read(chunk.data(), want);
        std::streamsize got = in.gcount();
        if (got <= 0) break;
        ok = send_all(fd, chunk.data(), static_cast<std::size_t>(got));
        length -= got;
      }
    }
  }
  std::lock_guard lock(mutex_);
  // Unlisting and closing share one lock, so the destructor cannot shut down a descriptor number
  // the system has since reused.
  open_fds_.erase(std::remove(open_fds_.begin(), open_fds_.end(), fd), open_fds_.end());
  ::close(fd);
}

SilentServer::SilentServer() { fd_ = listen_loopback(port_); }

SilentServer::~SilentServer() { ::close(fd_); }

std::string SilentServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

PythonHttpServer::PythonHttpServer(const std::filesystem::path& folder) {
  std::string dir = folder.string();
  // -u keeps Python from holding the port line in its buffer when stdout is a pipe.
  std::vector<const char*> argv = {"python3", "-u", "-m", "http.server", "0", "--bind", "127.0.0.1",
                                   "--directory", dir.c_str(), nullptr};
  int out[2];
  // The pipe's own ends close on exec; only the child's copy on descriptor 1 survives. With the
  // parent's write end closed too, a child that dies gives end of file instead of a read that
  // never returns.
  if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork");
  if (pid_ == 0) {
    ::dup2(out[1], 1);
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 2);  // its request lines
    ::execvp(argv[0], const_cast<char* const*>(argv.data()));
    ::_exit(127);
  }
  ::close(out[1]);
  // "Serving HTTP on 127.0.0.1 port 41235 (http://127.0.0.1:41235/) ..."
  std::string line;
  char c;
  while (::read(out[0], &c, 1) == 1 && c != '\n') line.push_back(c);
  ::close(out[0]);
  auto at = line.find(" port ");
  if (at != std::string::npos) port_ = std::atoi(line.c_str() + at + 6);
  // The child is killed and reaped here because a constructor that throws gets no destructor call.
  if (port_ <= 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    throw std::runtime_error("python3 -m http.server did not start: '" + line + "'");
  }
}

PythonHttpServer::~PythonHttpServer() {
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
}

std::string PythonHttpServer::url(const std::string& name) const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/" + name;
}

}  // namespace vorla::player::testing
