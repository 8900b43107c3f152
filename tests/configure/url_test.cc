/*
 * Pins down how parse_url splits an address, which ones it refuses and what serialize writes back.
 * Tables cover hosts and ports, odd spellings of web URLs and refusals with their exact error
 * text. The round-trip tests then hold the central rule: whatever parses must serialize to text
 * that parses again and serializes to the same text. expect_round_trip carries that check, for the
 * named cases as well as for a long run of random inputs.
 */
#include "shell/configure/url.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "base/text.h"
#include "case_name.h"

namespace vorla::url {
namespace {

TEST(UrlTest, ReadsTheParts) {
  // One input shows what parsing changes and what it keeps: scheme and host are lowered and the
  // space in the fragment becomes %20, while the query comes through as written.
  auto u = parse_url("  HTTPS://User:pw@Example.COM:8443/a/b?x=1&y#frag ment\n");
  ASSERT_TRUE(u) << u.error();
  EXPECT_EQ(u->scheme, "https");
  EXPECT_EQ(u->host, "example.com");
  EXPECT_EQ(u->port, 8443);
  EXPECT_EQ(u->path, "/a/b");
  EXPECT_EQ(u->query, "x=1&y");
  EXPECT_EQ(u->fragment, "frag%20ment");
  // text is the input with the outer whitespace trimmed and nothing else altered, so capitals,
  // user info and the raw space remain. The normal form comes from serialize.
  EXPECT_EQ(u->text, "HTTPS://User:pw@Example.COM:8443/a/b?x=1&y#frag ment");
}

struct HostCase {
  const char* input;
  std::optional<std::string> host;  // none: no host
  // None when no port was written, when nothing follows the colon, and when the port is the
  // scheme's default, such as 80 for http.
  std::optional<std::uint16_t> port;
};

class UrlHostTest : public ::testing::TestWithParam<HostCase> {};

TEST_P(UrlHostTest, Host) {
  auto u = parse_url(GetParam().input);
  ASSERT_TRUE(u) << GetParam().input << ": " << u.error();
  EXPECT_EQ(u->host, GetParam().host) << GetParam().input;
  EXPECT_EQ(u->port, GetParam().port) << GetParam().input;
}

// The scheme decides how the rest is read. http:a.example has a host although the slashes are
// missing; catalog:addons/x has none. A catalog host keeps its capitals, while a web host is
// percent-decoded, lowered and, if numeric, read as IPv4: 2130706433 is 127 times 16777216 plus 1,
// hence 127.0.0.1.
INSTANTIATE_TEST_SUITE_P(
    Cases, UrlHostTest,
    ::testing::Values(HostCase{"http://a.example:80/", "a.example", std::nullopt},  // default port dropped
                      HostCase{"http:a.example", "a.example", std::nullopt},       // special: slashes optional
                      HostCase{"https:///path", "path", std::nullopt},
                      HostCase{"https:\\\\a.example\\x", "a.example", std::nullopt},
                      HostCase{"http://0x7f.1/", "127.0.0.1", std::nullopt},       // IPv4 forms
                      HostCase{"http://2130706433/", "127.0.0.1", std::nullopt},
                      HostCase{"http://[::1]:8080/", "[::1]", 8080},
                      HostCase{"http://ex%41mple.com/", "example.com", std::nullopt},
                      HostCase{"http://a.example:/", "a.example", std::nullopt},
                      HostCase{"catalog://Addons.Example/x", "Addons.Example", std::nullopt},  // opaque host
                      HostCase{"catalog:addons/x", std::nullopt, std::nullopt},
                      HostCase{"mailto:someone@example.com", std::nullopt, std::nullopt}),
    [](const auto& info) { return testing::case_name(info.index, info.param.input); });

// Odd spellings of web URLs: each must come out in the one normal form
// that the webview and the HTTP client read as the same address.
struct SpellingCase {
  const char* name;
  const char* input;
  // The path before serialize escapes it: "/a b" here goes with /a%20b in the normal form.
  const char* path;
  const char* normal;
};

// GoogleTest finds this overload through the argument's type and prints the name in place of the
// struct's bytes.
void PrintTo(const SpellingCase& c, std::ostream* os) { *os << c.name; }

class UrlSpellingTest : public ::testing::TestWithParam<SpellingCase> {};

TEST_P(UrlSpellingTest, PathAndNormalForm) {
  auto u = parse_url(GetParam().input);
  ASSERT_TRUE(u) << GetParam().input << ": " << u.error();
  EXPECT_EQ(u->path, GetParam().path) << GetParam().input;
  EXPECT_EQ(serialize(*u), GetParam().normal) << GetParam().input;
  auto again = parse_url(serialize(*u));
  ASSERT_TRUE(again);
  EXPECT_EQ(serialize(*again), GetParam().normal) << "the normal form reads back as itself";
}

// In a web URL a backslash counts as a slash up to the question mark, so h\a\b\c.mkv gives
// /a/b/c.mkv, but those in the query and fragment stay. Tabs and newlines drop out even inside the
// scheme. Port 80 goes for http and stays for https. Existing percent signs are left alone, even
// in %zz, which is no valid escape.
INSTANTIATE_TEST_SUITE_P(
    Cases, UrlSpellingTest,
    ::testing::Values(
        SpellingCase{"UpperCaseScheme", "HTTP://host/x", "/x", "http://host/x"},
        SpellingCase{"MixedCaseSchemeAndHost", "hTtPs://HoSt.Example/X", "/X", "https://host.example/X"},
        SpellingCase{"NoSlashes", "http:host/x", "/x", "http://host/x"},
        SpellingCase{"OneSlash", "https:/host", "/", "https://host/"},
        SpellingCase{"ThreeSlashes", "https:///host/y", "/y", "https://host/y"},
        SpellingCase{"Backslashes", "http:\\\\host\\x", "/x", "http://host/x"},
        SpellingCase{"BackslashInPath", "http://h/dir\\x.mkv", "/dir/x.mkv", "http://h/dir/x.mkv"},
        SpellingCase{"BackslashesThroughout", "https://h\\a\\b\\c.mkv?q=\\#f\\", "/a/b/c.mkv",
                     "https://h/a/b/c.mkv?q=\\#f\\"},
        SpellingCase{"MixedSeparators", "http://h/a\\/b", "/a//b", "http://h/a//b"},
        SpellingCase{"LeadingSpaceAndTabs", "  ht\ttp://h/a\nb ", "/ab", "http://h/ab"},
        SpellingCase{"DefaultPortDropped", "http://h:80/x", "/x", "http://h/x"},
        SpellingCase{"OtherPortKept", "https://h:80/x", "/x", "https://h:80/x"},
        SpellingCase{"SpaceInPathAndQuery", "http://h/a b?c d#e f", "/a b", "http://h/a%20b?c%20d#e%20f"},
        SpellingCase{"QuoteInQuery", "http://h/?a='b'", "/", "http://h/?a=%27b%27"},
        SpellingCase{"PercentKept", "http://h/%41%zz", "/%41%zz", "http://h/%41%zz"},
        SpellingCase{"NonAsciiPath", "http://h/\xC3\xA9", "/\xC3\xA9", "http://h/%C3%A9"},
        SpellingCase{"UserInfoKept", "http://u:p@h/", "/", "http://u:p@h/"},
        SpellingCase{"IPv4Normalised", "http://0x7f.1:8080/x", "/x", "http://127.0.0.1:8080/x"},
        SpellingCase{"IPv6", "http://[0:0::1]/", "/", "http://[::1]/"},
        SpellingCase{"NonSpecialBackslashKept", "catalog://a/b\\c", "/b\\c", "catalog://a/b\\c"}),
    [](const auto& info) { return std::string(info.param.name); });

struct ErrorCase {
  const char* input;
  const char* error;
};

class UrlErrorTest : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(UrlErrorTest, Error) {
  auto u = parse_url(GetParam().input);
  // Ends the test here if the input parsed, since there would be no error to read below.
  ASSERT_FALSE(u) << GetParam().input;
  EXPECT_EQ(u.error(), GetParam().error) << GetParam().input;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UrlErrorTest,
    ::testing::Values(ErrorCase{"", "relative URL without a base"},
                      ErrorCase{"/addons/page", "relative URL without a base"},
                      ErrorCase{"addons.example/page", "relative URL without a base"},
                      ErrorCase{"1http://x", "relative URL without a base"},
                      ErrorCase{"http://", "empty host"}, ErrorCase{"https://:443/path", "empty host"},
                      ErrorCase{"http://user@/x", "empty host"},
                      ErrorCase{"http://a.example:99999/", "invalid port number"},
                      ErrorCase{"http://a.example:8x/", "invalid port number"},
                      ErrorCase{"http://1.2.3.256/", "invalid IPv4 address"},
                      ErrorCase{"http://[::1/", "invalid IPv6 address"},
                      ErrorCase{"http://[1:2:3]/", "invalid IPv6 address"},
                      ErrorCase{"http://a%20b/", "invalid domain character"},
                      ErrorCase{"http://a<b/", "invalid domain character"},
                      // A host missing before the port or after user info,
                      // in every scheme.
                      ErrorCase{"foo://user@:/p", "empty host"}, ErrorCase{"foo://:/p", "empty host"},
                      ErrorCase{"foo://user:pw@:8/p", "empty host"}, ErrorCase{"file://u@/p", "empty host"},
                      ErrorCase{"file://:/p", "empty host"}),
    [](const auto& info) { return testing::case_name(info.index, info.param.input); });

// The normal form of any URL that parses is a URL that parses back to
// the same normal form.
void expect_round_trip(std::string_view input) {
  auto first = parse_url(input);
  // A refused input passes without a check, so a caller that expects the input to parse has to
  // test that itself.
  if (!first) return;
  const std::string normal = serialize(*first);
  auto again = parse_url(normal);
  // A fatal assertion leaves this function but not the test that called it, which is why the
  // random test asks HasFailure after each input.
  ASSERT_TRUE(again) << "input " << debug_quote(input) << " gave " << debug_quote(normal)
                     << ", which fails: " << again.error();
  EXPECT_EQ(serialize(*again), normal) << "input " << debug_quote(input);
  // Equal text would not show a part that was read differently the second time, so the parts are
  // compared as well. The path is left out because escaping changes it: "/a b" reads back as
  // "/a%20b".
  EXPECT_EQ(again->host, first->host) << "input " << debug_quote(input);
  EXPECT_EQ(again->port, first->port) << "input " << debug_quote(input);
  EXPECT_EQ(again->scheme, first->scheme) << "input " << debug_quote(input);
}

struct RoundTripCase {
  const char* name;
  // A std::string, so that an input can contain a NUL: that case gives its length, 11, because a
  // plain literal would end at the NUL.
  std::string input;
  const char* normal;  // null: refused
};

void PrintTo(const RoundTripCase& c, std::ostream* os) { *os << c.name; }

class UrlRoundTripTest : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(UrlRoundTripTest, TheNormalFormParsesBackToItself) {
  const RoundTripCase& c = GetParam();
  auto u = parse_url(c.input);
  if (!c.normal) {
    // GoogleTest evaluates the streamed message only when the check fails, so u is dereferenced
    // only if it holds a URL.
    EXPECT_FALSE(u) << serialize(*u);
    return;
  }
  ASSERT_TRUE(u) << u.error();
  EXPECT_EQ(serialize(*u), c.normal);
  expect_round_trip(c.input);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UrlRoundTripTest,
    ::testing::Values(
        RoundTripCase{"EmptyHostAfterUserInfo", "foo://user@:/p", nullptr},
        RoundTripCase{"EmptyHostBeforeEmptyPort", "foo://:/p", nullptr},
        RoundTripCase{"FileUserInfoWithoutHost", "file://u@/p", nullptr},
        RoundTripCase{"EmptyOpaqueHost", "foo:///p", "foo:///p"},
        RoundTripCase{"BareAuthority", "foo://", "foo://"},
        RoundTripCase{"EmptyFileHost", "file:///p", "file:///p"},
        RoundTripCase{"EmptyPortDropped", "foo://h:/p", "foo://h/p"},
        RoundTripCase{"ControlInOpaqueHost", "foo://a\x01" "b/p", "foo://a%01b/p"},
        RoundTripCase{"DeleteAndNonAsciiInOpaqueHost", "foo://\x7f\xC3\xA9/p", "foo://%7F%C3%A9/p"},
        RoundTripCase{"EscapeKeptInOpaqueHost", "foo://a%01b/p", "foo://a%01b/p"},
        RoundTripCase{"NulInOpaqueHost", std::string("foo://a\0b/p", 11), nullptr},
        RoundTripCase{"AtSignsInUserInfo", "foo://a@b@h/p", "foo://a%40b@h/p"},
        RoundTripCase{"EmptyUserInfo", "http://@h/", "http://h/"},
        RoundTripCase{"SlashesAfterTheHost", "foo://h//p", "foo://h//p"},
        RoundTripCase{"PathOfSlashesWithoutHost", "foo:////p", "foo:////p"},
        RoundTripCase{"DotSlashPath", "foo:/.//p", "foo:/.//p"},
        RoundTripCase{"OpaquePathControls", "foo:a\x01 b", "foo:a%01 b"},
        RoundTripCase{"IPv6OpaqueHostEmptyPort", "foo://[0::1]:/p", "foo://[::1]/p"},
        RoundTripCase{"PercentDecodedDomain", "http://ex%41mple.com/%41", "http://example.com/%41"},
        RoundTripCase{"NonAsciiDomain", "http://\xC3\xA9.example/", "http://\xC3\xA9.example/"},
        RoundTripCase{"InvalidUtf8Domain", "http://%FF.example/", "http://\xEF\xBF\xBD.example/"},
        RoundTripCase{"FragmentEscapesKept", "http://h/#a%20 b", "http://h/#a%20%20b"},
        RoundTripCase{"QuoteInNonSpecialQuery", "foo://h/?a='b'", "foo://h/?a='b'"}),
    [](const auto& info) { return std::string(info.param.name); });

// Inputs put together at random from the pieces that the parser treats
// specially; the seed is fixed, so every run tries the same inputs.
TEST(UrlRoundTrip, HoldsForInputsMadeOfTrickyPieces) {
  const std::vector<std::string> schemes = {"foo:", "http:", "HTTPS:", "file:", "ws:", "catalog:", "a+b-c.d:"};
  // The backslash is listed twice and so comes up twice as often as the other pieces. A lone C3
  // byte is the start of a UTF-8 sequence that may never be completed.
  const std::vector<std::string> pieces = {
      "/",  "//", "\\", "\\", "@", ":",  "[", "]", "[::1]", "%", "%41", "%2e", "%FF", "#",  "?", " ",
      "\t", "\x01", "\x7f", "\xC3\xA9", "\xC3", "a", "B", "1", "0x7f", ".", "..", "80", "443", "'", "\"",
      "<", "`", "{", "|", "^", "=", ";", "&", "user", "pw"};
  // The standard fixes the numbers mt19937 gives for a seed. Taking the remainder, and not using a
  // library distribution, keeps the picks the same on every standard library.
  std::mt19937 random(20);
  auto pick = [&](const std::vector<std::string>& from) { return from[random() % from.size()]; };
  // Counted here because expect_round_trip passes over refused inputs silently; without a minimum,
  // the test could succeed with nothing checked.
  int parsed = 0;
  for (int i = 0; i < 50000; ++i) {
    std::string input = pick(schemes);
    // Zero to nine pieces, so a bare scheme is tried as well.
    const int n = static_cast<int>(random() % 10);
    for (int k = 0; k < n; ++k) input += pick(pieces);
    if (parse_url(input)) ++parsed;
    expect_round_trip(input);
    // Stops at the first input that fails, so that one cause is not reported thousands of times.
    if (HasFailure()) break;
  }
  // The pieces make URLs that parse, not only refusals.
  EXPECT_GT(parsed, 10000);
}

}  // namespace
}  // namespace vorla::url
