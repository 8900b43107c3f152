/*
 * Sends one hand-written HTTP request to a loopback port and holds each chunk received against the
 * same stretch of the source file. `offset` ties the two together: it begins at `start` and moves
 * on by the body length of each chunk. The bytes are compared whatever the status is, so judging
 * the status is left to the caller.
 */
#include "stream_check.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "http_client.h"

namespace vorla::torrent::testing {
namespace {

double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

}  // namespace

StreamCheck check_stream(const std::string& url, std::uint64_t start, const std::filesystem::path& source,
                         std::chrono::seconds stall_limit, std::uint64_t max_bytes) {
  StreamCheck out;
  int src = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  int fd = connect_loopback(url_port(url));
  // Either failure returns the defaults: `matches` is still true then, and only status 0 and zero
  // bytes show that nothing was checked.
  if (fd < 0 || src < 0) {
    if (fd >= 0) ::close(fd);
    if (src >= 0) ::close(src);
    return out;
  }
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(stall_limit.count());
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::string req = "GET " + url_path(url) + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
  if (start > 0) req += "Range: bytes=" + std::to_string(start) + "-\r\n";
  req += "\r\n";
  auto begin = std::chrono::steady_clock::now();
  ::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
  std::vector<char> buf(1 << 20), expect(1 << 20);
  std::string head;
  bool in_body = false;
  std::uint64_t offset = start;
  for (;;) {
    ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      out.stalled = true;
      break;
    }
    // An orderly end and an error such as a reset both stop here, without counting as a stall.
    if (n <= 0) break;
    const char* body = buf.data();
    std::size_t len = static_cast<std::size_t>(n);
    if (!in_body) {
      std::size_t before = head.size();
      head.append(buf.data(), len);
      auto end = head.find("\r\n\r\n");
      if (end == std::string::npos) continue;
      in_body = true;
      auto sp = head.find(' ');
      if (sp != std::string::npos) out.status = std::atoi(head.c_str() + sp + 1);
      // The blank line may end inside this chunk: with 100 bytes of head before it and the blank
      // line found at 120, the body starts 24 bytes into the chunk.
      std::size_t skip = end + 4 - before;
      body += skip;
      len -= skip;
    }
    if (len == 0) continue;
    if (out.first_byte_s < 0) out.first_byte_s = seconds_since(begin);
    // After the first difference bytes are only counted, so `first_mismatch` stays the earliest.
    if (out.matches) {
      ssize_t got = ::pread(src, expect.data(), len, static_cast<off_t>(offset));
      if (got != static_cast<ssize_t>(len) || std::memcmp(expect.data(), body, len) != 0) {
        out.matches = false;
        // A source that ends early is a mismatch too, at its end: with `offset` 1000 and 20 equal
        // bytes read of 50, the result is 1020.
        std::size_t i = 0;
        while (got > 0 && i < static_cast<std::size_t>(got) && expect[i] == body[i]) ++i;
        out.first_mismatch = offset + i;
      }
    }
    offset += len;
    out.body_bytes += len;
    if (out.body_bytes >= max_bytes) break;
  }
  out.total_s = seconds_since(begin);
  ::close(fd);
  ::close(src);
  return out;
}

std::string describe(const StreamCheck& c) {
  std::string s = "status " + std::to_string(c.status) + ", " + std::to_string(c.body_bytes) + " bytes";
  if (!c.matches) s += ", first wrong byte at " + std::to_string(c.first_mismatch);
  if (c.stalled) s += ", stalled";
  return s;
}

}  // namespace vorla::torrent::testing
