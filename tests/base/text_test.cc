#include <gtest/gtest.h>

#include <cmath>

#include "base/error.h"
#include "base/text.h"

namespace vorla {
namespace {

TEST(Utf8, InvalidSequencesBecomeOneReplacementEach) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},
      {"caf\xc3\xa9", "caf\xc3\xa9"},
      {"a\xff" "b", "a\xef\xbf\xbd" "b"},
      // A truncated three-byte sequence is one maximal subpart.
      {"\xe2\x82", "\xef\xbf\xbd"},
      {"\xe2\x82" "x", "\xef\xbf\xbd" "x"},
      // Surrogates and overlong forms are invalid from their first byte on.
      {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
      {"\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd"},
      {"\xf4\x90\x80\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8_lossy(c.in), c.out) << c.in;
    EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out) << c.in;
  }
}

TEST(Utf8, CharactersAreCountedAndCutAsScalarValues) {
  std::string s = "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x8e\xac";  // a é € 🎬
  EXPECT_EQ(count_chars(s), 4u);
  EXPECT_EQ(truncate_chars(s, 2), "a\xc3\xa9");
  EXPECT_EQ(truncate_chars(s, 9), s);
  EXPECT_EQ(truncate_chars(s, 0), "");
}

TEST(Utf8, TrimsUnicodeWhiteSpace) {
  EXPECT_EQ(trim_unicode("\xe3\x80\x80 \t x y \xc2\xa0\n"), "x y");
  EXPECT_EQ(trim_unicode(" \xe2\x80\xa8 "), "");
  EXPECT_EQ(trim_unicode("\xe2\x80\x8b" "x"), "\xe2\x80\x8b" "x");  // zero width space is not white space
}

TEST(DebugText, QuotesLikeTheLogExpects) {
  EXPECT_EQ(debug_quote("plain"), "\"plain\"");
  EXPECT_EQ(debug_quote("q\" b\\ n\n r\r t\t z"), "\"q\\\" b\\\\ n\\n r\\r t\\t z\"");
  EXPECT_EQ(debug_quote(std::string("a\0b", 3)), "\"a\\0b\"");
  EXPECT_EQ(debug_quote("\x1b\x7f\xc2\x85"), "\"\\u{1b}\\u{7f}\\u{85}\"");
  EXPECT_EQ(debug_quote("\xc3\xa9"), "\"\xc3\xa9\"");
}

TEST(EchoText, LongTextIsCutWithAnEllipsis) {
  EXPECT_EQ(cut_with_ellipsis("short"), "short");
  EXPECT_EQ(cut_with_ellipsis(std::string(80, 'x')), std::string(80, 'x'));
  EXPECT_EQ(cut_with_ellipsis(std::string(81, 'x')), std::string(80, 'x') + "\u2026");
  // Characters, not bytes: a cut never splits one.
  std::string wide;
  for (int i = 0; i < 100; ++i) wide += "\u00e9";
  EXPECT_EQ(cut_with_ellipsis(wide, 3), "\u00e9\u00e9\u00e9\u2026");
  EXPECT_EQ(cut_with_ellipsis(std::string(50'000'000, 'a')).size(), 80u + 3u);
}

TEST(EchoText, ControlCharactersCannotBreakALogLine) {
  EXPECT_EQ(escape_controls("a\nb\rc\td"), "a\\nb\\rc\\td");
  EXPECT_EQ(escape_controls(std::string("x\0y\x1b[2J\x1f", 8)), "x\\u{0}y\\u{1b}[2J\\u{1f}");
  // Printable text, backslashes and non-ASCII characters stay as they are.
  EXPECT_EQ(escape_controls("caf\u00e9 \\n ok"), "caf\u00e9 \\n ok");
  EXPECT_EQ(echo_for_log("line\n[   0.001] forged" + std::string(100, 'z')),
            "line\\n[   0.001] forged" + std::string(58, 'z') + "\u2026");
}

TEST(NumberText, ShortestFormsWithoutExponent) {
  struct Case {
    double v;
    const char* debug;
    const char* plain;
  } cases[] = {{0.0, "0.0", "0"},          {30.0, "30.0", "30"},      {1.5, "1.5", "1.5"},
               {0.1, "0.1", "0.1"},        {-10.0, "-10.0", "-10"},   {37.5, "37.5", "37.5"},
               {1e21, "1000000000000000000000.0", "1000000000000000000000"},
               {1e-7, "0.0000001", "0.0000001"}, {INFINITY, "inf", "inf"}, {-INFINITY, "-inf", "-inf"}};
  for (const auto& c : cases) {
    EXPECT_EQ(debug_f64(c.v), c.debug);
    EXPECT_EQ(plain_f64(c.v), c.plain);
  }
  EXPECT_EQ(debug_f64(NAN), "NaN");
  EXPECT_EQ(fixed_f64(1, 4), "1.0000");
  EXPECT_EQ(fixed_f64(0.0005, 3), "0.001");
}

TEST(ParseFloat, GrammarAndReasons) {
  struct Ok {
    const char* text;
    double value;
  } oks[] = {{"1", 1}, {"-2.5", -2.5}, {"+.5", 0.5}, {"5.", 5}, {"1e3", 1000}, {"1E-2", 0.01}, {"1e400", INFINITY},
             {"1e-400", 0}, {"INF", INFINITY}, {"-infinity", -INFINITY}};
  for (const auto& c : oks) {
    auto v = parse_f64(c.text);
    ASSERT_TRUE(v) << c.text;
    EXPECT_EQ(*v, c.value) << c.text;
  }
  EXPECT_TRUE(std::isnan(*parse_f64("nAn")));
  std::string reason;
  EXPECT_FALSE(parse_f64("", &reason));
  EXPECT_EQ(reason, "cannot parse float from empty string");
  for (const char* bad : {" 1", "1 ", ".", "e5", "1e", "0x10", "1_000", "--1", "infx", "1,5"}) {
    EXPECT_FALSE(parse_f64(bad, &reason)) << bad;
    EXPECT_EQ(reason, "invalid float literal") << bad;
  }
}

TEST(PercentDecode, OnlyWholeEscapesAreDecoded) {
  struct Case {
    std::string in, out;
  } cases[] = {{"a%2Fb%2fc", "a/b/c"}, {"Some%20Movie.mkv", "Some Movie.mkv"}, {"%", "%"}, {"end%4", "end%4"},
               {"%g1%41", "%g1A"},     {"%+1", "%+1"}, {"a+b", "a+b"}, {"%C3%A9", "\xc3\xa9"},
               {"%00", std::string(1, '\0')}};
  for (const auto& c : cases) EXPECT_EQ(percent_decode(c.in), c.out) << c.in;
}

TEST(DecimalU64, OptionalPlusDigitsAndNoOverflow) {
  EXPECT_EQ(parse_decimal_u64("0"), 0u);
  EXPECT_EQ(parse_decimal_u64("+42"), 42u);
  EXPECT_EQ(parse_decimal_u64("18446744073709551615"), UINT64_MAX);
  for (const char* bad : {"", "+", "-1", "18446744073709551616", " 1", "1 ", "0x1", "++1"})
    EXPECT_FALSE(parse_decimal_u64(bad)) << bad;
}

TEST(OsError, CarriesTheSystemMessageAndNumber) {
  EXPECT_EQ(os_error_text(2), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace vorla
