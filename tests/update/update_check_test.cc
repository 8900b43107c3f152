/*
 * Checks update_check against a local release service whose answer each test sets. The result has
 * two layers: an outer one that holds an error or success, and inside it an optional release,
 * which is empty when there is nothing to offer. The tests cover the request that is sent, the
 * judging of status, body and version, and the limit on the answer's size. The version taken as
 * running is 0.1.38, as the expected request shows.
 */
#include <gtest/gtest.h>

#include "release_service.h"
#include "shell/update/release_json.h"

namespace vorla::update {
namespace {

// A newer release that lacks "notes" and has an unknown key "extra", so that writing it back shows
// how both are handled.
constexpr const char* kRelease039 =
    R"({"version":"0.1.39","url":"https://x/a.zip","size":5,"sha256":"ab","signature":"c2ln","extra":1})";

class UpdateCheckTest : public ::testing::Test {
 protected:
  ReleaseService service;
  testing::TempDir root;
  // Declared last, because it is built from the service and the root above it.
  UpdaterConfig config = service.config(root.path());
};

TEST_F(UpdateCheckTest, AsksForThePlatformAndRunningVersion) {
  service.answer([](const testing::HttpRequest&) { return reply(204, ""); });
  auto r = update_check(config);
  ASSERT_TRUE(r) << r.error();
  // `r` is true because the check worked; `*r` is false because no release came with the 204.
  EXPECT_FALSE(*r);
  auto seen = service.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].target, "/updates/linux-x86_64?current=0.1.38");
  EXPECT_EQ(seen[0].header("User-Agent"), "vorla/0.1.38");
}

TEST_F(UpdateCheckTest, OffersANewerReleaseWrittenBackWithAllKeys) {
  service.answer([](const testing::HttpRequest&) { return reply(200, kRelease039); });
  auto r = update_check(config);
  ASSERT_TRUE(r) << r.error();
  ASSERT_TRUE(*r);
  // Compares the whole text, which also fixes the key order: the missing "notes" comes back as
  // null, and "extra" is gone.
  EXPECT_EQ(release_to_json(**r).dump(),
            R"({"version":"0.1.39","notes":null,"url":"https://x/a.zip","size":5,"sha256":"ab","signature":"c2ln"})");
}

TEST_F(UpdateCheckTest, FollowsRedirectsAndTheFinalStatusCounts) {
  service.answer([](const testing::HttpRequest& r) {
    // The first request gets a 301 to a path on the same server and the second a 200, so only a
    // client that follows the redirect and judges the last status finds the release.
    if (r.target.starts_with("/updates/")) return testing::HttpReply::redirect(301, "/moved");
    return reply(200, kRelease039);
  });
  auto r = update_check(config);
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(*r);
}

// One answer and what the check must make of it. `offered` is looked at only when `error` is
// empty.
struct CheckCase {
  const char* name;
  int status;
  std::string body;
  bool add_length;
  std::optional<std::string> error;  // none: success
  bool offered;
};

class UpdateCheckAnswerTest : public UpdateCheckTest, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(UpdateCheckAnswerTest, Answer) {
  const auto& c = GetParam();
  // Capturing `c` by reference works because the parameter lives as long as the test that uses it.
  service.answer([&c](const testing::HttpRequest&) {
    auto r = reply(c.status, c.body);
    r.add_content_length = c.add_length;
    return r;
  });
  auto r = update_check(config);
  if (c.error) {
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), *c.error) << c.name;
  } else {
    ASSERT_TRUE(r) << c.name << ": " << r.error();
    EXPECT_EQ(r->has_value(), c.offered) << c.name;
  }
}

// Shared by the cases whose body cannot be read as null or a release: an empty body, text after
// the value, a missing key or a key given twice.
const char* kDecode = "error decoding response body";

// The cases fall into three groups. A 204 or a null body means no release, whatever else was sent.
// Bodies with status 200 are then judged by version against 0.1.38: the same version,
// "0.1.38-rc.1" and "v0.1.39" are not offered and give no error, while "0.1.38+2" is, so the part
// after "+" counts as newer. Last come other statuses: 203 is read like 200, and those outside 2xx
// become an error with the code and its reason.
INSTANTIATE_TEST_SUITE_P(
    Cases, UpdateCheckAnswerTest,
    ::testing::Values(
        CheckCase{"no content with a body", 204, "junk", true, std::nullopt, false},
        CheckCase{"null", 200, "null", true, std::nullopt, false},
        CheckCase{"null in white space", 200, " \r\n\tnull \n", true, std::nullopt, false},
        CheckCase{"empty body", 200, "", true, kDecode, false},
        CheckCase{"trailing text", 200, "null null", true, kDecode, false},
        CheckCase{"missing signature", 200, R"({"version":"0.1.39","url":"u","size":1,"sha256":"s"})", true,
                  kDecode, false},
        CheckCase{"duplicate key", 200,
                  R"({"version":"0.1.39","url":"u","url":"v","size":1,"sha256":"s","signature":"g"})", true,
                  kDecode, false},
        CheckCase{"same version", 200,
                  R"({"version":"0.1.38","url":"u","size":1,"sha256":"s","signature":"g"})", true, std::nullopt,
                  false},
        CheckCase{"pre-release of the running version", 200,
                  R"({"version":"0.1.38-rc.1","url":"u","size":1,"sha256":"s","signature":"g"})", true,
                  std::nullopt, false},
        CheckCase{"build part counts", 200,
                  R"({"version":"0.1.38+2","url":"u","size":1,"sha256":"s","signature":"g"})", true,
                  std::nullopt, true},
        CheckCase{"leading v", 200, R"({"version":"v0.1.39","url":"u","size":1,"sha256":"s","signature":"g"})",
                  true, std::nullopt, false},
        CheckCase{"other 2xx", 203, kRelease039, true, std::nullopt, true},
        CheckCase{"not found", 404, "nope", true, std::string("update check: HTTP 404 Not Found"), false},
        CheckCase{"not modified", 304, "", false, std::string("update check: HTTP 304 Not Modified"), false},
        CheckCase{"unknown status", 599, "", true, std::string("update check: HTTP 599 <unknown status code>"),
                  false}),
    [](const auto& info) {
      // GoogleTest allows only letters, digits and underscores in these names, so "null in white
      // space" becomes "null_in_white_space".
      std::string n = info.param.name;
      for (char& ch : n)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return n;
    });

TEST_F(UpdateCheckTest, ABodyCutShortIsTheClientsBodyError) {
  service.answer([](const testing::HttpRequest&) {
    testing::HttpReply r = reply(200, "nul");
    // The header promises 100 bytes, but 3 are sent before the connection closes. The error must
    // be about the transfer, not about decoding "nul".
    r.add_content_length = false;
    r.headers.emplace_back("Content-Length", "100");
    r.close_after = true;
    return r;
  });
  auto r = update_check(config);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "request or response body error for url (" + service.origin() +
                           "/updates/linux-x86_64?current=0.1.38)");
}

// A release service that floods the check is cut off at the limit, with
// or without announcing the length; what it sent stays within what socket
// buffers hold.
TEST_F(UpdateCheckTest, AFloodingServerIsCutOffAtTheLimit) {
  for (bool announced : {false, true}) {
    service.answer([announced](const testing::HttpRequest&) { return flood(announced); });
    // The counter runs on over the server's life, so each round compares it with its value at the
    // start.
    const std::uint64_t sent_before = service.server().streamed_bytes();
    auto r = update_check(config);
    ASSERT_FALSE(r) << "announced " << announced;
    EXPECT_EQ(r.error(), kCheckAnswerTooLarge);
    // 256 << 20 is 256 MiB, a wide bound that an endless stream would pass if the client kept
    // reading.
    EXPECT_LT(service.server().streamed_bytes() - sent_before, std::uint64_t(256) << 20);
  }
}

// The limit counts the bytes that arrive, whatever the server claims.
TEST_F(UpdateCheckTest, TheLimitHoldsWhateverTheLengthSays) {
  struct Case {
    const char* name;
    std::size_t size;
    // Three choices: none keeps the correct header, an empty string sends no Content-Length, and
    // other text is sent as the length.
    std::optional<std::string> length;  // none: the body's own
    std::optional<std::string> error;   // none: "null" read
  };
  // The first two cases stand on either side of the limit, so an answer of exactly kMaxCheckAnswer
  // bytes is still read. The last has only 8 bytes, and its announced length alone must lead to
  // the same error.
  const Case cases[] = {
      {"at the limit", kMaxCheckAnswer, std::nullopt, std::nullopt},
      {"one byte over", kMaxCheckAnswer + 1, std::nullopt, kCheckAnswerTooLarge},
      {"one byte over, unannounced", kMaxCheckAnswer + 1, "", kCheckAnswerTooLarge},
      {"small, announced as huge", 8, "99999999999", kCheckAnswerTooLarge},
  };
  for (const Case& c : cases) {
    service.answer([&c](const testing::HttpRequest&) {
      // "null" padded with white space to the size.
      testing::HttpReply r = reply(200, "null" + std::string(c.size - 4, ' '));
      if (c.length) {
        r.add_content_length = false;
        if (!c.length->empty()) r.headers.emplace_back("Content-Length", *c.length);
        // Without a length, the end of the connection is what ends the body.
        r.close_after = true;
      }
      return r;
    });
    auto r = update_check(config);
    if (!c.error) {
      ASSERT_TRUE(r) << c.name << ": " << r.error();
      EXPECT_FALSE(*r) << c.name;
    } else {
      ASSERT_FALSE(r) << c.name;
      // Compares only the start, so the error may carry more text after the expected part.
      EXPECT_EQ(r.error().substr(0, c.error->size()), *c.error) << c.name;
    }
  }
}

}  // namespace
}  // namespace vorla::update
