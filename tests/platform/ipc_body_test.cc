/*
 * Checks how the body of a call is turned into arguments or raw bytes, and which error text a
 * refused body gives. The second argument of parse_call_body chooses the form: false parses JSON
 * into args, true keeps the body as bytes. The cases sit right at the size and nesting limits, and
 * the error texts must stay short and valid UTF-8 whatever the body holds.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/text.h"
#include "platform/ipc_body.h"

namespace weft {
namespace {

// nested(3) gives "[[[]]]": the depth is the number of opening brackets.
std::string nested(std::size_t depth, char open = '[', char close = ']') {
  return std::string(depth, open) + std::string(depth, close);
}

TEST(CallBody, NestingIsCountedWithoutParsing) {
  EXPECT_FALSE(json_nesting_exceeds(nested(128), 128));
  EXPECT_TRUE(json_nesting_exceeds(nested(129), 128));
  // The object is a level too: 1 + 128 = 129, one past the limit.
  EXPECT_TRUE(json_nesting_exceeds("{\"a\":" + nested(128) + "}", 128));
  // Brackets inside strings, escaped quotes included, are text.
  EXPECT_FALSE(json_nesting_exceeds("{\"a\":\"" + std::string(1000, '[') + "\\\"[[[\"}", 2));
  // Siblings do not add up.
  EXPECT_FALSE(json_nesting_exceeds("[[[]],[[]],[[]]]", 3));
}

struct BodyCase {
  const char* name;
  std::string body;
  const char* expected_error;  // null: parses
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in BodyCase's namespace;
// without it a failure would print the struct's raw bytes.
void PrintTo(const BodyCase& c, std::ostream* os) { *os << c.name; }

class Bodies : public ::testing::TestWithParam<BodyCase> {};

TEST_P(Bodies, ParseOrFailWithTheirText) {
  const BodyCase& c = GetParam();
  auto parsed = parse_call_body(c.body, false);
  if (!c.expected_error) {
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_TRUE(parsed->args);
    return;
  }
  ASSERT_FALSE(parsed);
  EXPECT_EQ(parsed.error(), c.expected_error);
}

// The text around the "line" value takes 11 bytes, 9 before and 2 after, so kMaxBodyBytes - 11
// letters fill the limit exactly and one more passes it. The payload cases count the outer object:
// 127 + 1 = 128 passes. "deep_objects" is not valid JSON either, yet must give the nesting error,
// not a parse error.
INSTANTIATE_TEST_SUITE_P(
    Cases, Bodies,
    ::testing::Values(
        BodyCase{"empty_is_an_object", "", nullptr},
        BodyCase{"depth_128_passes", "{\"event\":\"e\",\"payload\":" + nested(127) + "}", nullptr},
        BodyCase{"depth_129_fails", "{\"event\":\"e\",\"payload\":" + nested(128) + "}", kNestingTooDeep},
        BodyCase{"deep_emit_payload", "{\"event\":\"e\",\"payload\":" + nested(100000) + "}", kNestingTooDeep},
        BodyCase{"deep_objects", nested(100000, '{', '}'), kNestingTooDeep},
        BodyCase{"at_the_size_limit", "{\"line\":\"" + std::string(kMaxBodyBytes - 11, 'a') + "\"}", nullptr},
        BodyCase{"over_the_size_limit", "{\"line\":\"" + std::string(kMaxBodyBytes - 10, 'a') + "\"}",
                 kBodyTooLarge},
        BodyCase{"fifty_megabytes", std::string(50 << 20, ' '), kBodyTooLarge}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CallBody, AParseErrorRepeatsOnlyTheBeginningOfTheBody) {
  // An unterminated string of almost a megabyte.
  auto parsed = parse_call_body("{\"line\":\"" + std::string(1000000, 'a'), false);
  ASSERT_FALSE(parsed);
  EXPECT_LT(parsed.error().size(), 400u) << parsed.error().substr(0, 400);
  // rfind from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(parsed.error().rfind("invalid JSON payload: ", 0), 0u) << parsed.error();
  // The bytes are an ellipsis, followed by the closing quote: the token was shortened.
  EXPECT_NE(parsed.error().find("\xE2\x80\xA6'"), std::string::npos) << parsed.error();
}

// The token the parser read last may stop inside a character, or hold
// bytes that are no UTF-8 at all; the error text stays valid UTF-8 and
// keeps what was readable.
TEST(CallBody, AParseErrorIsValidUtf8WhereverTheTokenEnds) {
  struct Case {
    const char* name;
    std::string body;
    const char* kept;  // a part of the token the error still shows
  };
  // A lone lead byte shows as the replacement character EF BF BD. In the 80-character case the
  // opening quote and 78 letters make 79, so the first two-byte character is the 80th and is kept
  // whole; the ellipsis stands for the rest.
  const Case cases[] = {
      {"first byte of a character", "{\"line\": \xC3\xA9}", "\xEF\xBF\xBD'"},
      {"character cut by the end", "{\"line\":\"ab\xE2\x82", "\"ab"},
      {"broken character in a string", "{\"line\":\"ab\xE2\x82x\"}", "\"ab"},
      {"stray continuation bytes", "{\"line\":\"\xA9\xA9\xA9\"}", "last read: '\""},
      {"cut after 80 characters", "{\"line\":\"" + std::string(78, 'a') + "\xC3\xA9\xC3\xA9\xC3", "aaaa\xC3\xA9\xE2\x80\xA6'"},
      {"long token ending in a broken character", "{\"line\":\"" + std::string(1000, 'a') + "\xF0\x9F\x98", "aaaa\xE2\x80\xA6'"},
  };
  for (const Case& c : cases) {
    auto parsed = parse_call_body(c.body, false);
    ASSERT_FALSE(parsed) << c.name;
    EXPECT_TRUE(vorla::is_valid_utf8(parsed.error())) << c.name << ": " << vorla::debug_quote(parsed.error());
    EXPECT_NE(parsed.error().find(c.kept), std::string::npos) << c.name << ": " << vorla::debug_quote(parsed.error());
  }
}

TEST(CallBody, RawBytesAreKeptWhole) {
  // The length is given because the literal starts with a zero byte, which would otherwise end the
  // string at once.
  auto parsed = parse_call_body(std::string("\x00\x01[[[", 5), true);
  ASSERT_TRUE(parsed);
  ASSERT_TRUE(parsed->bytes);
  EXPECT_EQ(parsed->bytes->size(), 5u);
  // The size limit holds for raw bodies too, and one byte over is enough.
  EXPECT_FALSE(parse_call_body(std::string(kMaxBodyBytes + 1, 'x'), true));
}

}  // namespace
}  // namespace weft
