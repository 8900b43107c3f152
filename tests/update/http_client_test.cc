/*
 * Sends requests through the real client to a `TestServer` in the same process. Each server's
 * handler picks its reply by the request target, and `server.requests()` shows afterwards what
 * went over the wire, including the requests made by following redirects. Failures are compared as
 * text, because the wording and the URL in it are part of what is pinned. A failure can come from
 * `build`, from `send` before a head is received, or later from `text` while the body is read.
 */
#include "shell/update/http_client.h"

#include <gtest/gtest.h>

#include "temp_dir.h"
#include "test_crypto.h"
#include "test_server.h"

namespace vorla::http {
namespace {

using testing::HttpReply;
using testing::HttpRequest;
using testing::TestServer;

TEST(HttpClientTest, SendsUserAgentAndDefaultAcceptAndFollowsRedirects) {
  TestServer server([](const HttpRequest& r) {
    if (r.target == "/start") return HttpReply::redirect(302, "/final?x=1");
    HttpReply reply;
    reply.body = "done";
    reply.headers.emplace_back("X-Test", "  padded value  ");
    return reply;
  });
  auto client = http_client();
  ASSERT_TRUE(client);
  auto response = client->get(server.origin() + "/start").send();
  ASSERT_TRUE(response) << response.error();
  EXPECT_EQ(response->status(), 200);
  EXPECT_EQ(response->url(), server.origin() + "/final?x=1");
  // The server sends "X-Test" with spaces around the value: lookup ignores case and the padding is
  // gone.
  EXPECT_EQ(response->header("x-test"), "padded value");
  EXPECT_EQ(response->text().value(), "done");
  auto seen = server.requests();
  // Both the first request and the redirected one are recorded, so the defaults are checked on
  // each.
  ASSERT_EQ(seen.size(), 2u);
  for (const auto& r : seen) {
    EXPECT_EQ(r.header("User-Agent"), "vorla/0.1.38");
    EXPECT_EQ(r.header("Accept"), "*/*");
    EXPECT_FALSE(r.header("Accept-Encoding"));  // bodies arrive as sent
  }
}

TEST(HttpClientTest, CallerHeadersComeInOrderAndReplaceDefaults) {
  TestServer server([](const HttpRequest&) { return HttpReply{}; });
  auto client = http_client().value();
  // Accept and User-Agent have defaults that must give way; Range has none.
  auto response = client.get(server.origin() + "/")
                      .header("Range", "bytes=0-1")
                      .header("Accept", "text/plain")
                      .header("User-Agent", "other")
                      .header("X-Empty", "")
                      .send();
  ASSERT_TRUE(response) << response.error();
  auto r = server.requests().at(0);
  EXPECT_EQ(r.header("Range"), "bytes=0-1");
  EXPECT_EQ(r.header("Accept"), "text/plain");
  EXPECT_EQ(r.header("User-Agent"), "other");
  EXPECT_EQ(r.header("X-Empty"), "");  // sent empty, not dropped
}

TEST(HttpClientTest, BuilderErrorsSendNothing) {
  TestServer server([](const HttpRequest&) { return HttpReply{}; });
  auto client = http_client().value();
  EXPECT_EQ(client.get(server.origin() + "/").header("Bad Name", "v").send().error(), "builder error");
  // Sent as it is, the line break in the value would start a header of its own.
  EXPECT_EQ(client.get(server.origin() + "/").header("X", "a\r\nInjected: 1").send().error(), "builder error");
  EXPECT_EQ(client.get("not a url").send().error(), "builder error");
  // This URL parses and only its scheme is refused, so the message can name it; "not a url" above
  // can't be named that way.
  EXPECT_EQ(client.get("ftp://127.0.0.1/x").send().error(), "builder error for url (ftp://127.0.0.1/x)");
  // Checked after all the failed sends, to show that none of them reached the server.
  EXPECT_TRUE(server.requests().empty());
  EXPECT_EQ(ClientBuilder().user_agent("bad\nagent").build().error(), "builder error");
}

TEST(HttpClientTest, RedirectsLeaveOnlyForHttpAndHttps) {
  TestServer server([](const HttpRequest& r) {
    // Redirects to itself without end, so only a limit in the client can finish the request.
    if (r.target == "/loop") return HttpReply::redirect(302, "/loop");
    // A server must not be able to steer the client to a local file.
    return HttpReply::redirect(301, "file:///etc/passwd");
  });
  auto client = http_client().value();
  auto to_file = client.get(server.origin() + "/to-file").send();
  ASSERT_FALSE(to_file);
  EXPECT_TRUE(to_file.error().starts_with("error following redirect for url (")) << to_file.error();
  auto loop = client.get(server.origin() + "/loop").send();
  ASSERT_FALSE(loop);
  EXPECT_TRUE(loop.error().starts_with("error following redirect for url (")) << loop.error();
}

struct RedirectCase {
  const char* name;
  int status;
  bool followed;
};
void PrintTo(const RedirectCase& c, std::ostream* os) { *os << c.name; }

class HttpRedirectTest : public ::testing::TestWithParam<RedirectCase> {};

// Only real redirects send the request on; any other 3xx with a Location is
// the answer itself, body included.
TEST_P(HttpRedirectTest, OnlyRealRedirectsAreFollowed) {
  const int status = GetParam().status;
  // The status is captured by value; the same Location goes out with each status, so the status
  // alone decides whether it is followed.
  TestServer server([status](const HttpRequest& r) {
    if (r.target == "/final") return HttpReply{200, {}, "final"};
    HttpReply reply = HttpReply::redirect(status, "/final");
    // This body differs from "final", which shows whose answer the caller got.
    reply.body = "answer of the first";
    return reply;
  });
  auto response = http_client().value().get(server.origin() + "/first").send();
  ASSERT_TRUE(response) << response.error();
  if (GetParam().followed) {
    EXPECT_EQ(response->status(), 200);
    EXPECT_EQ(response->url(), server.origin() + "/final");
    EXPECT_EQ(response->text().value(), "final");
    EXPECT_EQ(server.requests().size(), 2u);
  } else {
    EXPECT_EQ(response->status(), status);
    EXPECT_EQ(response->url(), server.origin() + "/first");
    EXPECT_EQ(response->header("location"), "/final");
    // A 304 answer has no body, whatever its server sends after the head.
    EXPECT_EQ(response->text().value(), status == 304 ? "" : "answer of the first");
    EXPECT_EQ(server.requests().size(), 1u);
  }
}

// 300, 304, 305, 306 and 399 carry a Location too but must come back as they are.
INSTANTIATE_TEST_SUITE_P(Statuses, HttpRedirectTest,
                         ::testing::Values(RedirectCase{"s300", 300, false}, RedirectCase{"s301", 301, true},
                                           RedirectCase{"s302", 302, true}, RedirectCase{"s303", 303, true},
                                           RedirectCase{"s304", 304, false}, RedirectCase{"s305", 305, false},
                                           RedirectCase{"s306", 306, false}, RedirectCase{"s307", 307, true},
                                           RedirectCase{"s308", 308, true}, RedirectCase{"s399", 399, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(HttpClientTest, CredentialsStayWithTheirOrigin) {
  // Declared before `server`, whose handler refers to it, so it is destroyed after it. Both run on
  // loopback, but as separate servers they have different ports and hence different origins.
  TestServer other([](const HttpRequest&) { return HttpReply{200, {}, "other"}; });
  TestServer server([&other](const HttpRequest& r) {
    // The first hop stays on the same origin and the second leaves it: /same, /away, then /x on
    // the other server.
    if (r.target == "/same") return HttpReply::redirect(307, "/away");
    if (r.target == "/away") return HttpReply::redirect(302, other.origin() + "/x");
    return HttpReply{404};
  });
  auto response = http_client()
                      .value()
                      .get(server.origin() + "/same")
                      .header("Authorization", "Bearer secret")
                      .header("Cookie", "c=1")
                      .header("X-Kept", "yes")
                      .send();
  ASSERT_TRUE(response) << response.error();
  EXPECT_EQ(response->text().value(), "other");
  // The credentials must survive the hop within the origin, so dropping them at any redirect would
  // fail here.
  for (const auto& r : server.requests()) EXPECT_EQ(r.header("Authorization"), "Bearer secret") << r.target;
  auto away = other.requests().at(0);
  EXPECT_FALSE(away.header("Authorization"));
  EXPECT_FALSE(away.header("Cookie"));
  // Headers that aren't credentials still cross to the other origin.
  EXPECT_EQ(away.header("X-Kept"), "yes");
}

// A server that stops sending without closing is given up after the stall
// time-out, whether it stalls before its answer or inside the body.
TEST(HttpClientTest, StallTimeOutEndsASilentServer) {
  TestServer server([](const HttpRequest& r) {
    HttpReply reply;
    if (r.target == "/hang") reply.hang = true;
    else {
      reply.body = "part of it";
      reply.add_content_length = false;
      reply.headers.emplace_back("Content-Length", "1000");  // 990 bytes never come
    }
    return reply;
  });
  // Only the stall limit is set, with no limit on the whole request. The 250 ms show up as "0.25
  // s" in the message.
  auto client = with_user_agent(ClientBuilder()).stall_timeout(std::chrono::milliseconds(250)).build().value();
  auto head = client.get(server.origin() + "/hang").send();
  ASSERT_FALSE(head);
  EXPECT_EQ(head.error(), "stalled: nothing received for 0.25 s for url (" + server.origin() + "/hang)");
  // The server's head must come within the stall time-out for the body to
  // stall at all: a loaded machine gets a wider one here.
  auto patient = with_user_agent(ClientBuilder()).stall_timeout(std::chrono::seconds(2)).build().value();
  auto body = patient.get(server.origin() + "/short").send();
  // The head arrives in time, so `send` succeeds and the stall appears only when the body is read.
  ASSERT_TRUE(body) << body.error();
  auto text = body->text();
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error(), "stalled: nothing received for 2 s for url (" + server.origin() + "/short)");
}

TEST(HttpClientTest, ConnectionFailureNamesTheUrl) {
  std::string origin;
  {
    // The server lives only inside this block. Its origin is copied out first and then names a
    // port where it no longer listens.
    TestServer gone([](const HttpRequest&) { return HttpReply{}; });
    origin = gone.origin();
  }
  auto r = http_client().value().get(origin + "/x").send();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "error sending request for url (" + origin + "/x)");
}

TEST(HttpClientTest, TimeOutCountsTheWholeRequest) {
  TestServer server([](const HttpRequest& r) {
    HttpReply reply;
    if (r.target == "/hang") reply.hang = true;
    else reply.streamed_length = std::uint64_t(1) << 40;  // far more than arrives in time
    return reply;
  });
  // The 300 ms run on from the request through the body, they don't start anew with the head.
  auto client = with_user_agent(ClientBuilder()).timeout(std::chrono::milliseconds(300)).build().value();
  auto head = client.get(server.origin() + "/hang").send();
  ASSERT_FALSE(head);
  EXPECT_EQ(head.error(), "error sending request for url (" + server.origin() + "/hang)");
  auto body = client.get(server.origin() + "/slow").send();
  // The head came within the limit, so the time-out is reported as a body error, unlike the one
  // for /hang.
  ASSERT_TRUE(body);
  auto text = body->text();
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error(), "request or response body error for url (" + server.origin() + "/slow)");
}

TEST(HttpClientTest, DroppingAResponseStopsTheDownload) {
  TestServer server([](const HttpRequest&) {
    HttpReply reply;
    reply.streamed_length = std::uint64_t(1) << 40;
    return reply;
  });
  {
    // The client is a temporary that is gone after this statement, so the response must be able to
    // read on without it. The response itself ends with the block, long before the 2^40 bytes are
    // through.
    auto response = http_client().value().get(server.origin() + "/big").send();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status(), 200);
    auto first = response->chunk();
    // The first test rules out an error, the second an end of the body without data.
    ASSERT_TRUE(first && *first);
  }
  // Only what socket buffers hold was ever sent; the server's write fails
  // once the connection is gone and the test server gets its thread back.
  EXPECT_LT(server.streamed_bytes(), std::uint64_t(256) << 20);
}

TEST(HttpClientTest, TrustsOnlyTheGivenCertificates) {
  auto id = testing::TlsIdentity::self_signed_localhost();
  testing::TempDir dir;
  // The self-signed certificate serves as its own authority, so the same file is what the client
  // is told to trust.
  testing::write_file(dir / "ca.pem", id.cert_pem);
  TestServer server([](const HttpRequest&) {
    HttpReply r;
    r.body = "secret";
    return r;
  }, id);
  auto untrusted = http_client().value().get(server.origin() + "/").send();
  ASSERT_FALSE(untrusted);
  // A refused certificate reads the same as a failed connection; the text doesn't mention the
  // certificate.
  EXPECT_EQ(untrusted.error(), "error sending request for url (" + server.origin() + "/)");
  // Same server and same request; only the given certificate file makes the difference.
  auto trusted = http_client(dir / "ca.pem").value().get(server.origin() + "/").send();
  ASSERT_TRUE(trusted) << trusted.error();
  EXPECT_EQ(trusted->text().value(), "secret");
}

TEST(HttpClientTest, StatusTexts) {
  EXPECT_EQ(status_text(404), "404 Not Found");
  EXPECT_EQ(status_text(304), "304 Not Modified");
  EXPECT_EQ(status_text(200), "200 OK");
  // A code without a known phrase still yields a text, with the number kept.
  EXPECT_EQ(status_text(599), "599 <unknown status code>");
}

}  // namespace
}  // namespace vorla::http
