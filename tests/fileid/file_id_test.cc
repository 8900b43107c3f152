/*
 * Runs file_id against a local TestServer and checks the hash, size, name or error it gives, along
 * with the requests the server saw. Where a file's content matters, the handler answers through
 * ranged, so each reply fits the range asked for. file_id asks for the first 65536 bytes, takes
 * the size from that answer's Content-Range, and asks for the last 65536 bytes when the file holds
 * two full pieces. Expected hashes come from reference_hash, worked out apart from the code under
 * test, or from one fixed value.
 */
#include <gtest/gtest.h>

#include <regex>

#include "case_name.h"
#include "shell/fileid/file_id.h"
#include "shell/fileid/file_identity_json.h"
#include "test_server.h"

namespace vorla::fileid {
namespace {

using testing::HttpReply;
using testing::HttpRequest;
using testing::TestServer;

// A xorshift generator with a fixed seed: the same size gives the same bytes on every run, and
// varied bytes make a wrong piece or offset show in the hash. The seed must not be zero, or the
// shifts and xors would keep x at zero and fill the file with zero bytes.
std::string content_of(std::uint64_t size) {
  std::string s(size, '\0');
  std::uint32_t x = 2463534242u;
  for (auto& c : s) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return s;
}

// The hash as written down: size plus the whole words of both pieces.
std::string reference_hash(const std::string& first, const std::string& last, std::uint64_t size) {
  std::uint64_t sum = size;
  // Each body is cut into words on its own: 65533 bytes give 8191 words, and the 5 bytes left over
  // are dropped, not carried into the next body.
  for (const std::string* body : {&first, &last})
    for (std::size_t i = 0; i + 8 <= body->size(); i += 8) {
      std::uint64_t w = 0;
      // Going from byte 7 down to byte 0 leaves byte 0 lowest, so the word is little-endian on any
      // machine: 01 02 and six zeros give 0x0201. The cast to unsigned char stops a byte of 0x80
      // or more from spreading its sign over the word.
      for (int k = 7; k >= 0; --k) w = (w << 8) | static_cast<unsigned char>((*body)[i + static_cast<std::size_t>(k)]);
      sum += w;
    }
  // Sixteen digits and the closing NUL; the format keeps leading zeros.
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(sum));
  return buf;
}

// Answers "bytes=a-b" of `file`; extra headers on every answer.
HttpReply ranged(const std::string& file, const HttpRequest& r,
                 std::vector<std::pair<std::string, std::string>> extra = {}) {
  static const std::regex range_re("bytes=(\\d+)-(\\d+)");
  std::smatch m;
  // A named string, because m holds iterators into it until the captures are read below.
  const std::string range = r.header("Range").value_or("");
  HttpReply reply;
  reply.headers = std::move(extra);
  // A missing Range, or one not exactly of the form bytes=a-b, gets the whole file under
  // HttpReply's default status.
  if (!std::regex_match(range, m, range_re)) {
    reply.body = file;
    return reply;
  }
  // An end beyond the file is clamped to its last byte: bytes=0-65535 of a 1000-byte file gives b
  // = 999 and "bytes 0-999/1000". The file must hold at least one byte, since size() - 1 would
  // wrap on an empty one.
  std::uint64_t a = std::stoull(m[1]), b = std::min<std::uint64_t>(std::stoull(m[2]), file.size() - 1);
  reply.status = 206;
  reply.headers.emplace_back("Content-Range",
                             "bytes " + std::to_string(a) + "-" + std::to_string(b) + "/" + std::to_string(file.size()));
  reply.body = file.substr(a, b - a + 1);
  return reply;
}

// Keeps the order in which the server lists its requests. One without a Range becomes an empty
// string instead of being skipped, so comparing the list also checks how many requests were made.
std::vector<std::string> ranges_seen(const TestServer& s) {
  std::vector<std::string> out;
  for (const auto& r : s.requests()) out.push_back(r.header("Range").value_or(""));
  return out;
}

// 131072 bytes of 0x01 make 16384 words of 0x0101010101010101. Their sum is that word shifted left
// by 14, less the bits beyond 64: 0x4040404040404000. Adding the size, 0x20000, gives
// 0x4040404040424000.
TEST(FileIdTest, KnownContentGivesKnownHash) {
  const std::string ones(131072, '\x01');
  TestServer server([&](const HttpRequest& r) { return ranged(ones, r); });
  auto id = file_id(server.origin() + "/files/movie.mkv", {});
  ASSERT_TRUE(id) << id.error();
  EXPECT_EQ(id->hash, "4040404040424000");
  EXPECT_EQ(id->size, 131072u);
  EXPECT_EQ(id->filename, "movie.mkv");
  EXPECT_EQ(ranges_seen(server), (std::vector<std::string>{"bytes=0-65535", "bytes=65536-131071"}));
  // Compares the dumped text, so the order of the keys counts too.
  EXPECT_EQ(file_identity_to_json(*id).dump(), R"({"hash":"4040404040424000","size":131072,"filename":"movie.mkv"})");
}

// hashed is false below 131072 bytes, the length of two full pieces: one request must then do, and
// the identity has a size but no hash.
struct SizeCase {
  std::uint64_t size;
  std::vector<std::string> ranges;
  bool hashed;
};

class FileIdSizeTest : public ::testing::TestWithParam<SizeCase> {};

TEST_P(FileIdSizeTest, HashesFirstAndLastPieces) {
  const auto& c = GetParam();
  const std::string file = content_of(c.size);
  TestServer server([&](const HttpRequest& r) { return ranged(file, r); });
  // The path has no dot and no answer carries a Content-Disposition, so no name is expected.
  auto id = file_id(server.origin() + "/stream", {});
  ASSERT_TRUE(id) << id.error();
  EXPECT_EQ(id->size, c.size);
  EXPECT_EQ(id->filename, std::nullopt);
  EXPECT_EQ(ranges_seen(server), c.ranges);
  // The branch also guards the substr: with 1000 bytes, c.size - 65536 would wrap and substr would
  // throw.
  if (c.hashed)
    EXPECT_EQ(id->hash, reference_hash(file.substr(0, 65536), file.substr(c.size - 65536), c.size));
  else
    EXPECT_EQ(id->hash, std::nullopt);
}

// 131071 and 131072 lie on either side of the limit; at 131072 the two ranges meet without
// overlapping. At 1048576 the last piece starts at 1048576 - 65536 = 983040.
INSTANTIATE_TEST_SUITE_P(
    Sizes, FileIdSizeTest,
    ::testing::Values(SizeCase{131071, {"bytes=0-65535"}, false},
                      SizeCase{1000, {"bytes=0-65535"}, false},
                      SizeCase{131072, {"bytes=0-65535", "bytes=65536-131071"}, true},
                      SizeCase{1048576, {"bytes=0-65535", "bytes=983040-1048575"}, true}),
    [](const auto& info) { return testing::case_name(info.index, std::to_string(info.param.size) + " bytes"); });

// The first body comes shorter than its Content-Range says. The hash must take the 8191 whole
// words that arrived and drop the 5 bytes after them, neither padding them nor joining them to the
// last body.
TEST(FileIdTest, BodiesAreHashedAsTheyCame) {
  const std::string file = content_of(200000);
  TestServer server([&](const HttpRequest& r) {
    HttpReply reply = ranged(file, r);
    if (reply.status == 206 && r.header("Range") == "bytes=0-65535") reply.body.resize(65533);  // not whole words
    return reply;
  });
  auto id = file_id(server.origin() + "/f", {});
  ASSERT_TRUE(id) << id.error();
  EXPECT_EQ(id->hash, reference_hash(file.substr(0, 65533), file.substr(200000 - 65536), 200000));
}

TEST(FileIdTest, ServerIgnoringTheRangeIsNeverDownloadedWhole) {
  TestServer server([](const HttpRequest&) {
    HttpReply reply;
    // A body of 1 TiB, so file_id has to give up on the status instead of reading to the end.
    reply.streamed_length = std::uint64_t(1) << 40;
    return reply;
  });
  auto id = file_id(server.origin() + "/huge.mkv", {});
  ASSERT_FALSE(id);
  EXPECT_EQ(id.error(), "no range support (HTTP 200 OK)");
  // Some bytes may leave the server before the client hangs up, hence a loose bound: 256 MiB out
  // of 1 TiB.
  EXPECT_LT(server.streamed_bytes(), std::uint64_t(256) << 20);
}

// At 140000 bytes a second request is due, for bytes=74464-139999. Its refusal must fail the whole
// call, not leave an identity with a size and no hash.
TEST(FileIdTest, SecondAnswerMustBePartialToo) {
  const std::string file = content_of(140000);
  TestServer server([&](const HttpRequest& r) {
    if (r.header("Range") != "bytes=0-65535") return HttpReply{416};
    return ranged(file, r);
  });
  auto id = file_id(server.origin() + "/f", {});
  ASSERT_FALSE(id);
  EXPECT_EQ(id.error(), "no range support (HTTP 416 Range Not Satisfiable)");
}

// A 3xx that is no redirect is the answer, even with a Location that leads
// to a server that would answer the range.
TEST(FileIdTest, ANonRedirectingAnswerIsNotFollowed) {
  const std::string file = content_of(140000);
  TestServer server([&](const HttpRequest& r) {
    if (r.target == "/cached") return HttpReply::redirect(304, "/real");
    if (r.target == "/choices") return HttpReply::redirect(300, "/real");
    return ranged(file, r);
  });
  auto not_modified = file_id(server.origin() + "/cached", {});
  ASSERT_FALSE(not_modified);
  EXPECT_EQ(not_modified.error(), "no range support (HTTP 304 Not Modified)");
  auto choices = file_id(server.origin() + "/choices", {});
  ASSERT_FALSE(choices);
  EXPECT_EQ(choices.error(), "no range support (HTTP 300 Multiple Choices)");
  // Catches a client that follows the Location and still reports the first status, which the error
  // texts alone would not show.
  for (const auto& r : server.requests()) EXPECT_NE(r.target, "/real");
}

// Status 206 passes the range check, so the failure comes from the size: once with * as the total,
// once with no Content-Range at all.
TEST(FileIdTest, UnusableContentRangeHasNoSize) {
  for (std::optional<std::string> value : {std::optional<std::string>("bytes 0-65535/*"), std::optional<std::string>()}) {
    TestServer server([&](const HttpRequest&) {
      HttpReply reply;
      reply.status = 206;
      reply.body = "abc";
      if (value) reply.headers.emplace_back("Content-Range", *value);
      return reply;
    });
    auto id = file_id(server.origin() + "/f", {});
    ASSERT_FALSE(id);
    EXPECT_EQ(id.error(), "no Content-Range size");
  }
}

// The path /download has no dot, so its name has to come from the header. /go is followed to the
// media URL, whose last segment gives the name, with %20 decoded and the query left off.
TEST(FileIdTest, NameFromContentDispositionOrFinalUrl) {
  const std::string file = content_of(5000);
  TestServer server([&](const HttpRequest& r) {
    if (r.target == "/go") return HttpReply::redirect(302, "/media/Some%20Movie.mkv?token=1");
    if (r.target == "/download") return ranged(file, r, {{"Content-Disposition", "attachment; filename=\"movie.mkv\""}});
    return ranged(file, r);
  });
  auto by_header = file_id(server.origin() + "/download", {});
  ASSERT_TRUE(by_header) << by_header.error();
  EXPECT_EQ(by_header->filename, "movie.mkv");
  auto by_url = file_id(server.origin() + "/go", {});
  ASSERT_TRUE(by_url) << by_url.error();
  EXPECT_EQ(by_url->filename, "Some Movie.mkv");
  // Also shows that Range went along with the redirected request: without it, ranged would send
  // the file with no Content-Range to take a size from.
  EXPECT_EQ(by_url->size, 5000u);
}

// A backslash in a web URL's path is a slash: both requests ask for the
// slashed path, and the name is the last segment after it.
struct BackslashCase {
  const char* name;
  const char* url;  // HOST stands for the test server's host and port
};
// GoogleTest calls this to print a parameter; without it the struct would show as raw bytes.
void PrintTo(const BackslashCase& c, std::ostream* os) { *os << c.name; }

class FileIdBackslashTest : public ::testing::TestWithParam<BackslashCase> {};

TEST_P(FileIdBackslashTest, ReadsAsSlash) {
  const std::string file = content_of(200000);
  TestServer server([&](const HttpRequest& r) {
    if (r.target != "/dir/x.mkv") return HttpReply{404, {}, "wrong path"};
    return ranged(file, r);
  });
  // Just the host and port go into the URL, because the cases spell the scheme and its slashes in
  // their own ways.
  const std::string host_port = server.origin().substr(std::string("http://").size());
  std::string url = GetParam().url;
  // Each case's url must contain HOST, or find returns npos and replace throws.
  url.replace(url.find("HOST"), 4, host_port);
  auto id = file_id(url, {});
  ASSERT_TRUE(id) << url << ": " << id.error();
  EXPECT_EQ(id->filename, "x.mkv");
  EXPECT_EQ(id->size, 200000u);
  // 200000 bytes are enough for both pieces, so the path of the second request is checked as well.
  ASSERT_EQ(server.requests().size(), 2u);
  for (const auto& r : server.requests()) EXPECT_EQ(r.target, "/dir/x.mkv");
}

INSTANTIATE_TEST_SUITE_P(Spellings, FileIdBackslashTest,
                         ::testing::Values(BackslashCase{"InPath", "http://HOST/dir\\x.mkv"},
                                           BackslashCase{"AfterHost", "http://HOST\\dir\\x.mkv"},
                                           BackslashCase{"UpperCaseSchemeAndBackslashes", "HTTP:\\\\HOST\\dir/x.mkv"},
                                           BackslashCase{"NoSlashesAfterScheme", "http:HOST/dir\\x.mkv"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FileIdTest, CallerHeadersFollowTheRangeInKeyOrder) {
  const std::string file = content_of(100);
  TestServer server([&](const HttpRequest& r) { return ranged(file, r); });
  auto id = file_id(server.origin() + "/f", {{"X-B", "2"}, {"User-Agent", "custom"}, {"X-A", "1"}, {"Referer", ""}});
  ASSERT_TRUE(id) << id.error();
  const auto req = server.requests().at(0);
  std::vector<std::string> names;
  // Headers the caller did not give, such as Accept, are left out of the order check.
  for (const auto& [n, v] : req.headers)
    if (n == "Range" || n == "X-A" || n == "X-B" || n == "Referer") names.push_back(n);
  EXPECT_EQ(names, (std::vector<std::string>{"Range", "Referer", "X-A", "X-B"}));
  EXPECT_EQ(req.header("User-Agent"), "custom");  // replaces the default
  // An empty value is still sent; a dropped header would have no value here and fail the
  // comparison.
  EXPECT_EQ(req.header("Referer"), "");
  EXPECT_EQ(req.header("Accept"), "*/*");
}

// Each map breaks one rule: a space in the name, an empty name, a line break in the value, a NUL
// in the value, a colon in the name. Unrefused, the line break would start a header of its own.
TEST(FileIdTest, InvalidHeadersAreRefusedBeforeAnythingIsSent) {
  TestServer server([](const HttpRequest&) { return HttpReply{}; });
  for (std::map<std::string, std::string> headers :
       {std::map<std::string, std::string>{{"Bad Name", "v"}}, std::map<std::string, std::string>{{"", "v"}},
        std::map<std::string, std::string>{{"X-Ok", "line\r\nX-Injected: 1"}},
        std::map<std::string, std::string>{{"X-Ok", std::string("nul\0", 4)}},
        std::map<std::string, std::string>{{"X:y", "v"}}}) {
    auto id = file_id(server.origin() + "/f", headers);
    ASSERT_FALSE(id);
    EXPECT_EQ(id.error(), "builder error");
  }
  EXPECT_TRUE(server.requests().empty());
}

// The server takes the request and stays silent, so the call has to end by options.timeout, set
// short to keep the test quick. The error reads like any other failed sending and does not mention
// time.
TEST(FileIdTest, EachRequestHasATimeOut) {
  TestServer server([](const HttpRequest&) {
    HttpReply reply;
    reply.hang = true;
    return reply;
  });
  FileIdOptions options;
  options.timeout = std::chrono::milliseconds(300);
  auto id = file_id(server.origin() + "/f", {}, options);
  ASSERT_FALSE(id);
  EXPECT_EQ(id.error(), "error sending request for url (" + server.origin() + "/f)");
}

// A page may hand over a URL of any length; the error repeats only its
// beginning, as every echo of a page's text does.
TEST(FileIdTest, AnErrorRepeatsOnlyTheBeginningOfALongUrl) {
  std::string gone_origin;
  {
    // Leaving this scope destroys the server, so its origin, copied out first, then names a port
    // where nobody listens.
    TestServer gone([](const HttpRequest&) { return HttpReply{}; });
    gone_origin = gone.origin();
  }
  const std::string tail(100000, 'a');
  // Drops a request line this long.
  TestServer dropping([](const HttpRequest&) { return HttpReply{}; });
  struct Case {
    const char* name;
    std::string url;
    std::string prefix;  // the error's beginning
  };
  // Three points of failure: while connecting, after the request is sent, and before any
  // connection, as ftp is refused. Each prefix stops at the slash before tail.
  const Case cases[] = {
      {"nobody listening", gone_origin + "/" + tail, "error sending request for url (" + gone_origin + "/"},
      {"request dropped", dropping.origin() + "/" + tail, "error sending request for url (" + dropping.origin() + "/"},
      {"no web URL", "ftp://127.0.0.1/" + tail, "builder error for url (ftp://127.0.0.1/"},
  };
  for (const Case& c : cases) {
    auto id = file_id(c.url, {});
    ASSERT_FALSE(id) << c.name;
    EXPECT_TRUE(id.error().starts_with(c.prefix)) << c.name << ": " << id.error().substr(0, 200);
    // The three bytes are a UTF-8 ellipsis, followed by the bracket that closes the one in the
    // prefix.
    EXPECT_TRUE(id.error().ends_with("aaaa\xE2\x80\xA6)")) << c.name << ": " << id.error().substr(0, 200);
    // Leaves room for the kept part of tail: the ftp prefix has 39 bytes, so that error may have
    // 139, though its URL is over 100000 long.
    EXPECT_LE(id.error().size(), c.prefix.size() + 100) << c.name;
  }
}

}  // namespace
}  // namespace vorla::fileid
