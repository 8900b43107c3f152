// The streaming server over real HTTP on 127.0.0.1, serving a fixture file
// through the same interface the engine provides.
#include "torrent/stream_server.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>

#include "support/http_client.h"
#include "support/seeder.h"
#include "temp_dir.h"
#include "torrent/access_token.h"

namespace vorla::torrent {
namespace {

using testing::http_raw;
using testing::HttpResponse;

constexpr std::uint64_t kLen = 1000;
const std::string kHash = "00112233445566778899aabbccddeeff00112233";
const std::string kToken = "AbCdEfGhIjKlMnOpQrStUvWxYz012345";

// Serves a string from memory. seek() keeps pos_ at or below the size, so the subtraction in
// read() can't wrap.
class FileStream final : public ByteStream {
 public:
  explicit FileStream(std::string data) : data_(std::move(data)) {}
  std::uint64_t length() const override { return data_.size(); }
  ErrorOr<void> seek(std::uint64_t offset) override {
    // An offset equal to the size is allowed; the next read() then returns 0 bytes.
    if (offset > data_.size()) return fail("past the end");
    pos_ = offset;
    return {};
  }
  ErrorOr<std::size_t> read(char* buffer, std::size_t size) override {
    // A read near the end is cut short: at position 990 of 1000, a request for 100 bytes returns
    // 10.
    std::size_t n = std::min<std::size_t>(size, data_.size() - pos_);
    std::copy_n(data_.data() + pos_, n, buffer);
    pos_ += n;
    return n;
  }

 private:
  std::string data_;
  std::size_t pos_ = 0;
};

// Serves file 2 of kHash; file 5 of another hash fails to open; "empty"
// is a 0-byte file.
class FixtureSource final : public StreamSource {
 public:
  explicit FixtureSource(std::string data) : data_(std::move(data)) {}
  // Gives the three kinds of answer the server must tell apart: a stream to serve, a text that
  // becomes a 503, and NotFound for a 404. Each stream is a new object with its own copy of the
  // data, so requests do not share a read position.
  Answer open_stream(const std::string& hash, std::uint64_t idx) override {
    if (hash == kHash && idx == 2) return std::make_unique<FileStream>(data_);
    if (hash == std::string(40, 'e') && idx == 0) return std::make_unique<FileStream>("");
    if (hash == std::string(40, 'f') && idx == 5) return std::string("torrent is not live: no peers");
    return NotFound{};
  }

 private:
  std::string data_;
};

class StreamServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The letters a to z repeat, so expected bytes are easy to work out: offset 0 is 'a', offset 4
    // is 'e', offset 26 is 'a' again.
    for (std::size_t i = 0; i < kLen; ++i) data_.push_back(static_cast<char>('a' + i % 26));
    source_ = std::make_shared<FixtureSource>(data_);
    server_ = std::make_unique<StreamServer>(kToken, source_);
    // The socket is bound and its address read before start(), so the port is known before the
    // first request. A failed ASSERT here ends SetUp, and gtest then skips the test body.
    ASSERT_TRUE(server_->bind());
    ASSERT_TRUE(server_->read_addr());
    server_->start();
    auto addr = server_->addr();
    ASSERT_TRUE(addr);
    ASSERT_TRUE(addr->starts_with("127.0.0.1:"));
    // The prefix checked above is 10 characters long, so what follows it is the port.
    port_ = static_cast<std::uint16_t>(std::stoi(addr->substr(10)));
  }

  HttpResponse send(const std::string& method, const std::string& path,
                    const std::vector<std::string>& extra_headers = {}) {
    std::string raw = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
    for (const auto& h : extra_headers) raw += h + "\r\n";
    raw += "\r\n";
    return http_raw(port_, raw);
  }

  std::string data_;
  // The fixture's own reference to the source. GoneSourceAnswers503 resets it and expects the
  // server to notice, so the server must not keep the source alive by itself.
  std::shared_ptr<FixtureSource> source_;
  std::unique_ptr<StreamServer> server_;
  std::uint16_t port_ = 0;
};

// One request and what its answer must hold. An optional left unset is not checked, except body:
// unset means the body must be empty, other than for statuses 400 and 503, where it is not looked
// at.
struct RequestCase {
  const char* name;
  std::string method;
  std::string path;
  std::vector<std::string> headers;
  int status;
  std::optional<std::string> content_range = {};  // "" = must be absent
  std::optional<std::string> content_length = {};
  std::optional<std::pair<std::size_t, std::size_t>> body = {};  // [start, end) of the fixture; none: empty
  std::optional<std::string> content_type = std::nullopt;
};

TEST_F(StreamServerTest, StatusesAndHeaders) {
  const std::string ok = "/" + kToken + "/" + kHash + "/2/movie.mkv";
  const std::string upper = "/" + kToken + "/00112233445566778899AABBCCDDEEFF00112233/2/movie.mkv";
  auto range = [](const char* r) { return std::vector<std::string>{std::string("Range: ") + r}; };
  // Range ends are inclusive while body pairs are half-open: bytes=100-199 is 100 bytes and {100,
  // 200}. An end past the file is cut to 999, so 900-5000 gives 100 bytes. A start at or past the
  // length, or an end before the start, gives 416. A header that can't be parsed is ignored and
  // the whole file comes with 200; 18446744073709551616 is 2^64, one more than 64 bits hold, and
  // falls in that group, while 2^64 - 1 as an end is still accepted and cut.
  const RequestCase cases[] = {
      {"whole_file", "GET", ok, {}, 200, "", "1000", std::pair{0, 1000}, "video/x-matroska"},
      {"open_range", "GET", ok, range("bytes=0-"), 206, "bytes 0-999/1000", "1000", std::pair{0, 1000}},
      {"middle_range", "GET", ok, range("bytes=100-199"), 206, "bytes 100-199/1000", "100", std::pair{100, 200}},
      {"range_past_end", "GET", ok, range("bytes=900-5000"), 206, "bytes 900-999/1000", "100", std::pair{900, 1000}},
      {"spaces_and_plus", "GET", ok, range("bytes= 10 - +20"), 206, "bytes 10-20/1000", "11", std::pair{10, 21}},
      {"max_end", "GET", ok, range("bytes=990-18446744073709551615"), 206, "bytes 990-999/1000", "10",
       std::pair{990, 1000}},
      {"start_at_len", "GET", ok, range("bytes=1000-"), 416, "bytes */1000", std::nullopt, std::nullopt},
      {"reversed", "GET", ok, range("bytes=5-4"), 416, "bytes */1000", std::nullopt, std::nullopt},
      {"suffix_ignored", "GET", ok, range("bytes=-500"), 200, "", "1000", std::pair{0, 1000}},
      {"list_ignored", "GET", ok, range("bytes=0-1,5-6"), 200, "", "1000", std::pair{0, 1000}},
      {"unit_case_ignored", "GET", ok, range("Bytes=0-1"), 200, "", "1000", std::pair{0, 1000}},
      {"other_unit_ignored", "GET", ok, range("items=0-1"), 200, "", "1000", std::pair{0, 1000}},
      {"overflow_ignored", "GET", ok, range("bytes=18446744073709551616-"), 200, "", "1000", std::pair{0, 1000}},
      {"control_character_ignored", "GET", ok, range("bytes=0-\x01" "9"), 200, "", "1000", std::pair{0, 1000}},
      {"escape_character_ignored", "GET", ok, range("bytes=\x1b" "0-9"), 200, "", "1000", std::pair{0, 1000}},
      {"delete_character_ignored", "GET", ok, range("bytes=0-9\x7f"), 200, "", "1000", std::pair{0, 1000}},
      {"control_character_in_another_header", "GET", ok, {"X-Note: a\x02b", "Range: bytes=0-9"}, 206,
       "bytes 0-9/1000", "10", std::pair{0, 10}},
      {"head", "HEAD", ok, range("bytes=100-199"), 206, "bytes 100-199/1000", "100", std::nullopt},
      {"head_whole", "HEAD", ok, {}, 200, "", "1000", std::nullopt},
      {"head_416", "HEAD", ok, range("bytes=2000-"), 416, "bytes */1000", std::nullopt, std::nullopt},
      {"upper_case_hash", "GET", upper, range("bytes=0-9"), 206, "bytes 0-9/1000", "10", std::pair{0, 10}},
      {"query_ignored", "GET", ok + "?x=1", range("bytes=0-9"), 206, "bytes 0-9/1000", "10", std::pair{0, 10}},
      {"percent_encoded_idx", "GET", "/" + kToken + "/" + kHash + "/%32/movie.mkv", {}, 200, "", "1000",
       std::pair{0, 1000}},
      {"wrong_token_case", "GET", '/' + std::string("a") + kToken.substr(1) + "/" + kHash + "/2/movie.mkv", {},
       404, "", "0", std::nullopt},
      {"short_token", "GET", '/' + kToken.substr(1) + "/" + kHash + "/2/movie.mkv", {}, 404, "", "0", std::nullopt},
      {"unknown_hash", "GET", "/" + kToken + "/" + std::string(40, '1') + "/2/movie.mkv", {}, 404, "", "0",
       std::nullopt},
      {"other_file_index", "GET", "/" + kToken + "/" + kHash + "/3/movie.mkv", {}, 404, "", "0", std::nullopt},
      {"idx_not_a_number", "GET", "/" + kToken + "/" + kHash + "/x/movie.mkv", {}, 400, "", std::nullopt,
       std::nullopt},
      {"idx_negative", "GET", "/" + kToken + "/" + kHash + "/-1/movie.mkv", {}, 400, "", std::nullopt,
       std::nullopt},
      {"invalid_utf8", "GET", "/" + kToken + "/" + kHash + "/2/%FF.mkv", {}, 400, "", std::nullopt, std::nullopt},
      {"post", "POST", ok, {"Content-Length: 3"}, 405, "", std::nullopt, std::nullopt},
      {"put_wrong_token", "PUT", "/x/y/z/w", {}, 405, "", std::nullopt, std::nullopt},
      {"no_name", "GET", "/" + kToken + "/" + kHash + "/2/", {}, 404, "", std::nullopt, std::nullopt},
      {"too_short", "GET", "/" + kToken + "/" + kHash, {}, 404, "", std::nullopt, std::nullopt},
      {"empty_segment", "GET", "/" + kToken + "//2/movie.mkv", {}, 404, "", std::nullopt, std::nullopt},
      {"root", "GET", "/", {}, 404, "", std::nullopt, std::nullopt},
      {"traversal_name", "GET", "/" + kToken + "/" + kHash + "/2/../../../etc/passwd", {}, 200, "", "1000",
       std::pair{0, 1000}},
      {"engine_error", "GET", "/" + kToken + "/" + std::string(40, 'f') + "/5/x.mkv", {}, 503, "", std::nullopt,
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpResponse r = send(c.method, c.path, c.headers);
    EXPECT_EQ(r.status, c.status);
    if (c.content_range) {
      // An empty expected string becomes nullopt, which equals the lookup result only when the
      // header is missing.
      EXPECT_EQ(r.header("Content-Range"),
                c.content_range->empty() ? std::nullopt : std::optional<std::string>(c.content_range));
    }
    if (c.content_length) {
      EXPECT_EQ(r.header("Content-Length"), c.content_length);
    }
    if (c.status == 200 || c.status == 206 || c.status == 416) {
      EXPECT_EQ(r.header("Accept-Ranges"), "bytes");
    }
    if (c.content_type) {
      EXPECT_EQ(r.header("Content-Type"), c.content_type);
    }
    if (c.body) {
      // substr takes a length, not an end: {100, 200} becomes substr(100, 100).
      EXPECT_EQ(r.body, data_.substr(c.body->first, c.body->second - c.body->first));
    } else if (c.status != 400 && c.status != 503) {
      // Covers HEAD as well, where Content-Length still names the size of the body that GET would
      // send.
      EXPECT_EQ(r.body, "");
    }
  }
}

TEST_F(StreamServerTest, WrongTokenIsIndistinguishableFromUnknownTorrent) {
  HttpResponse wrong = send("GET", "/" + std::string(32, 'Z') + "/" + kHash + "/2/movie.mkv");
  HttpResponse unknown = send("GET", "/" + kToken + "/" + std::string(40, '9') + "/2/movie.mkv");
  EXPECT_EQ(wrong.status, 404);
  // The whole header set is compared, so any header that appeared in only one of the two answers
  // would tell a client whether its token was right.
  EXPECT_EQ(wrong.headers, unknown.headers);
  EXPECT_EQ(wrong.body, unknown.body);
}

TEST_F(StreamServerTest, EngineErrorTextInBody) {
  HttpResponse r = send("GET", "/" + kToken + "/" + std::string(40, 'f') + "/5/x.mkv");
  EXPECT_EQ(r.status, 503);
  EXPECT_EQ(r.body, "torrent is not live: no peers");
}

TEST_F(StreamServerTest, ContentTypeFromTheNameSegment) {
  // The type follows the text after the last dot, in any letter case, and a name without a dot is
  // looked up whole: "mkv" has a type, "noext" has none. Slashes after the index belong to the
  // name, so a/b/c.mp4 is still video/mp4.
  const std::pair<const char*, std::optional<std::string>> names[] = {
      {"Movie.MKV", "video/x-matroska"}, {"mkv", "video/x-matroska"}, {"movie.", std::nullopt},
      {"a/b/c.mp4", "video/mp4"},        {"noext", std::nullopt},     {"x.webm", "video/webm"}};
  for (auto& [name, type] : names) {
    SCOPED_TRACE(name);
    HttpResponse r = send("HEAD", "/" + kToken + "/" + kHash + "/2/" + name);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.header("Content-Type"), type);
  }
}

TEST_F(StreamServerTest, ZeroByteFile) {
  const std::string path = "/" + kToken + "/" + std::string(40, 'e') + "/0/empty.mkv";
  HttpResponse whole = send("GET", path);
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.header("Content-Length"), "0");
  // With length 0 even offset 0 is past the last byte, so each range is refused, while the plain
  // GET above succeeds with an empty body.
  for (const char* r : {"bytes=0-", "bytes=0-0", "bytes=0-10"}) {
    HttpResponse ranged = send("GET", path, {std::string("Range: ") + r});
    EXPECT_EQ(ranged.status, 416) << r;
    EXPECT_EQ(ranged.header("Content-Range"), "bytes */0") << r;
  }
}

TEST_F(StreamServerTest, KeepAliveServesSeveralRequests) {
  const std::string path = "/" + kToken + "/" + kHash + "/2/movie.mkv";
  // Three requests go out in one write and only the last asks to close. http_raw parses the first
  // answer's header, so the two later answers show up as part of its body.
  std::string raw = "GET " + path + " HTTP/1.1\r\nHost: x\r\nRange: bytes=0-3\r\n\r\n" + "HEAD " + path +
                    " HTTP/1.1\r\nHost: x\r\n\r\n" + "GET " + path +
                    " HTTP/1.1\r\nHost: x\r\nRange: bytes=4-7\r\nConnection: close\r\n\r\n";
  HttpResponse r = http_raw(port_, raw);
  EXPECT_EQ(r.status, 206);
  // The first body, the HEAD's headers and the third answer follow in order.
  EXPECT_TRUE(r.body.starts_with("abcdHTTP/1.1 200 OK")) << r.body.substr(0, 40);
  // The blank line ends the third answer's header, and efgh are bytes 4 to 7 of the fixture.
  EXPECT_TRUE(r.body.ends_with("\r\n\r\nefgh")) << r.body;
}

// A file on disk whose first `ready` bytes are complete: those are offered
// as spans to send from the file, the rest only through read().
class PartlyReadyStream final : public ByteStream {
 public:
  // The counter belongs to the test and is shared by the streams of successive requests, so it has
  // to outlive them.
  PartlyReadyStream(const std::filesystem::path& path, std::uint64_t len, std::uint64_t ready, std::uint64_t& read_bytes)
      : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)), len_(len), ready_(ready), read_bytes_(read_bytes) {}
  // The spans handed out carry this same descriptor, so they are usable only while the stream
  // exists.
  ~PartlyReadyStream() override { ::close(fd_); }
  std::uint64_t length() const override { return len_; }
  // Accepts any offset; read() relies on the caller staying within len_.
  ErrorOr<void> seek(std::uint64_t offset) override {
    pos_ = offset;
    return {};
  }
  ErrorOr<std::size_t> read(char* buffer, std::size_t size) override {
    // The server is expected to read in pieces no larger than its chunk size, however long the
    // range is.
    EXPECT_LE(size, STREAM_CHUNK_BYTES);
    auto n = ::pread(fd_, buffer, std::min<std::uint64_t>(size, len_ - pos_), static_cast<off_t>(pos_));
    // Reaching the end is an error here, unlike in FileStream: a server that reads on after the
    // last byte of the range gets a failure instead of 0 bytes.
    if (n <= 0) return fail("read failed");
    pos_ += static_cast<std::uint64_t>(n);
    read_bytes_ += static_cast<std::uint64_t>(n);
    return static_cast<std::size_t>(n);
  }
  // Offers the bytes from the current position up to the ready limit, without moving: at position
  // 1,234,567 of 2,000,000 ready bytes that is at most 765,433. From the limit on it returns
  // nullopt, and the server has to call read().
  std::optional<ReadySpan> ready_span(std::size_t max) override {
    if (pos_ >= ready_) return std::nullopt;
    return ReadySpan{fd_, pos_, static_cast<std::size_t>(std::min<std::uint64_t>(max, ready_ - pos_))};
  }
  // Moves on by what was really sent, which may be less than the span, so the next span starts at
  // the first unsent byte. read_bytes_ stays as it is, which is how the test tells the two ways
  // apart.
  void consume(std::size_t count) override { pos_ += count; }

 private:
  int fd_;
  std::uint64_t len_, ready_, pos_ = 0;
  std::uint64_t& read_bytes_;
};

TEST(StreamServerFromDisk, CompletePartsAreSentFromTheFileTheRestIsRead) {
  const vorla::testing::TempDir temp;
  const auto path = temp / "big.mkv";
  const std::uint64_t len = 3'000'000, ready = 2'000'000;
  std::string data;
  // The first term repeats after 256 bytes and the second shifts it by one every 251, so blocks
  // differ: byte 0 is 0, byte 256 is (1792 + 1) % 256 = 1. Data sent from a wrong offset then
  // shows up in the comparison.
  for (std::uint64_t i = 0; i < len; ++i) data.push_back(static_cast<char>((i * 7 + i / 251) % 256));
  std::ofstream(path, std::ios::binary) << data;
  std::uint64_t read_bytes = 0;
  class Source final : public StreamSource {
   public:
    Source(std::filesystem::path p, std::uint64_t len, std::uint64_t ready, std::uint64_t& read_bytes)
        : path_(std::move(p)), len_(len), ready_(ready), read_bytes_(read_bytes) {}
    Answer open_stream(const std::string&, std::uint64_t) override {
      return std::make_unique<PartlyReadyStream>(path_, len_, ready_, read_bytes_);
    }
    std::filesystem::path path_;
    std::uint64_t len_, ready_;
    std::uint64_t& read_bytes_;
  };
  auto source = std::make_shared<Source>(path, len, ready, read_bytes);
  StreamServer server(kToken, source);
  ASSERT_TRUE(server.bind());
  ASSERT_TRUE(server.read_addr());
  server.start();
  auto port = static_cast<std::uint16_t>(std::stoi(server.addr()->substr(10)));
  const std::string path_segment = "/" + kToken + "/" + kHash + "/0/big.mkv";
  struct Case {
    const char* name;
    std::string range;
    std::uint64_t from, to;
  };
  // The to values are one past the inclusive range end: bytes=2500000-2600000 is 100,001 bytes, up
  // to 2'600'001. The third case ends exactly at the ready limit, so none of it may go through
  // read().
  for (const Case& c : {Case{"whole", "", 0, len}, Case{"from_the_middle_of_the_ready_part", "bytes=1234567-", 1234567, len},
                        Case{"inside_the_ready_part", "bytes=10-1999999", 10, 2'000'000},
                        Case{"past_the_ready_part", "bytes=2500000-2600000", 2'500'000, 2'600'001}}) {
    SCOPED_TRACE(c.name);
    read_bytes = 0;
    std::string raw = "GET " + path_segment + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n";
    if (!c.range.empty()) raw += "Range: " + c.range + "\r\n";
    HttpResponse r = http_raw(port, raw + "\r\n");
    EXPECT_EQ(r.status, c.range.empty() ? 200 : 206);
    // A plain comparison keeps up to 3 MB of binary data out of the failure message that EXPECT_EQ
    // would print.
    EXPECT_TRUE(r.body == data.substr(c.from, c.to - c.from)) << "body of " << r.body.size() << " bytes differs";
    // Only what is not complete yet went through read().
    std::uint64_t not_ready = c.to > ready ? c.to - std::max(c.from, ready) : 0;
    // For the whole file 3,000,000 - 2,000,000 = 1,000,000 bytes are read; for the range past the
    // ready part 2,600,001 - 2,500,000 = 100,001.
    EXPECT_EQ(read_bytes, not_ready);
  }
  server.stop();
}

TEST_F(StreamServerTest, ServerSocketsSendSmallAnswersAtOnce) {
  // Nagle's algorithm would hold the body of a small answer back until the
  // client acknowledged its header: a delayed acknowledgement later.
  int client = testing::connect_loopback(port_);
  ASSERT_GE(client, 0);
  std::string req = "HEAD /" + kToken + "/" + kHash + "/2/movie.mkv HTTP/1.1\r\nHost: x\r\n\r\n";
  ASSERT_EQ(::send(client, req.data(), req.size(), 0), static_cast<ssize_t>(req.size()));
  char buf[1024];
  // Without waiting for an answer, the server might not have accepted yet and the search below
  // would find no socket.
  ASSERT_GT(::recv(client, buf, sizeof buf, 0), 0);  // the connection is accepted and served
  sockaddr_in client_addr{};
  socklen_t len = sizeof client_addr;
  ::getsockname(client, reinterpret_cast<sockaddr*>(&client_addr), &len);
  // The server's end of this connection: its peer is the client's address.
  int found = 0;
  // The server runs in this process, so its end of the connection is among the process's own
  // descriptors. Numbers that are unused, not sockets or not connected make getpeername fail and
  // are skipped.
  for (int fd = 0; fd < 4096; ++fd) {
    sockaddr_in peer{};
    len = sizeof peer;
    if (fd == client || ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0) continue;
    // Both ends are on loopback, so the client's port is enough to recognise the connection. Both
    // values are in network byte order and need no conversion.
    if (peer.sin_family != AF_INET || peer.sin_port != client_addr.sin_port) continue;
    int nodelay = 0;
    len = sizeof nodelay;
    ASSERT_EQ(::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &nodelay, &len), 0);
    EXPECT_EQ(nodelay, 1);
    ++found;
  }
  // Zero would mean that the option check above did not run at all.
  EXPECT_EQ(found, 1);
  ::close(client);
}

TEST_F(StreamServerTest, GarbageGetsBadRequestAndServerKeepsServing) {
  HttpResponse bad = http_raw(port_, "\x01\x02 nonsense\r\n\r\n");
  EXPECT_EQ(bad.status, 400);
  HttpResponse huge = http_raw(port_, "GET /" + std::string(70000, 'a') + " HTTP/1.1\r\n\r\n");
  // Either outcome passes for the oversized request line; what counts is that the next request is
  // served normally.
  EXPECT_TRUE(huge.status == 400 || huge.status == 0);
  HttpResponse good = send("GET", "/" + kToken + "/" + kHash + "/2/movie.mkv", {"Range: bytes=0-1"});
  EXPECT_EQ(good.status, 206);
  EXPECT_EQ(good.body, "ab");
}

TEST_F(StreamServerTest, GoneSourceAnswers503) {
  // Drops the fixture's reference while the server keeps running, so the request finds no source
  // to ask.
  source_.reset();
  HttpResponse r = send("GET", "/" + kToken + "/" + kHash + "/2/movie.mkv");
  EXPECT_EQ(r.status, 503);
  EXPECT_EQ(r.body, "");
}

TEST_F(StreamServerTest, StopRefusesLaterConnections) {
  // Shows that the port answers before stop(), so a refusal afterwards can be put down to it.
  ASSERT_TRUE(testing::can_connect(port_));
  server_->stop();
  server_->stop();  // idempotent
  bool refused = false;
  // The listener closes on the accept task; give it a moment without asserting on time.
  for (int i = 0; i < 200 && !refused; ++i) {
    refused = !testing::can_connect(port_);
    if (!refused) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(refused);
}

TEST(AccessToken, AlphabetLengthAndComparison) {
  auto a = random_token().value();
  auto b = random_token().value();
  EXPECT_EQ(a.size(), 32u);
  EXPECT_NE(a, b);
  for (char c : a) EXPECT_NE(kTokenAlphabet.find(c), std::string_view::npos);
  EXPECT_TRUE(token_matches(a, a));
  EXPECT_FALSE(token_matches(a, b));
  // One character less and one more must both fail: a comparison over only the shorter length
  // would accept either.
  EXPECT_FALSE(token_matches(a, a.substr(1)));
  EXPECT_FALSE(token_matches(a, a + "x"));
}

}  // namespace
}  // namespace vorla::torrent
