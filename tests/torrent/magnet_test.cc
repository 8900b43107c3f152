#include "torrent/magnet.h"

#include <gtest/gtest.h>

namespace vorla::torrent {
namespace {

const std::string kHash = "0123456789abcdef0123456789abcdef01234567";

struct MagnetCase {
  const char* name = "";
  std::string link = {};
  std::optional<std::string> error = {};
  std::string hash = {};
  std::optional<std::uint64_t> index = {};
  std::optional<std::string> dn = {};
  std::vector<std::string> sources = {};
};

class ParseMagnet : public ::testing::TestWithParam<MagnetCase> {};

TEST_P(ParseMagnet, ReadsTheLink) {
  const auto& c = GetParam();
  auto request = parse_magnet(c.link);
  if (c.error) {
    ASSERT_FALSE(request);
    EXPECT_EQ(request.error(), *c.error);
    return;
  }
  ASSERT_TRUE(request) << request.error();
  EXPECT_EQ(request->info_hash, c.hash);
  EXPECT_EQ(request->file_index, c.index);
  EXPECT_EQ(request->name, c.dn);
  EXPECT_EQ(request->sources, c.sources);
}

INSTANTIATE_TEST_SUITE_P(
    Links, ParseMagnet,
    ::testing::Values(
        MagnetCase{"upper_case_scheme", "MAGNET:?xt=urn:btih:" + kHash, "not a magnet URI"},
        MagnetCase{"leading_space", " magnet:?xt=urn:btih:" + kHash, "not a magnet URI"},
        MagnetCase{"http_url", "http://example.invalid/", "not a magnet URI"},
        MagnetCase{"no_xt", "magnet:?dn=x", "magnet without btih"},
        MagnetCase{"bare_btih_prefix", "magnet:?xt=urn:btih:", "magnet without btih"},
        MagnetCase{"empty_query", "magnet:?", "magnet without btih"},
        MagnetCase{"upper_case_key_ignored", "magnet:?XT=urn:btih:" + kHash, "magnet without btih"},
        MagnetCase{"plain", "magnet:?xt=urn:btih:" + kHash, std::nullopt, kHash},
        MagnetCase{"last_xt_wins", "magnet:?xt=urn:btih:aaa&xt=urn:btih:" + kHash, std::nullopt, kHash},
        MagnetCase{"btmh_kept_whole", "magnet:?xt=urn:btmh:1220abcd", std::nullopt, "urn:btmh:1220abcd"},
        MagnetCase{"empty_pieces_and_bare_keys", "magnet:?&&xt=urn:btih:" + kHash + "&dn&so", std::nullopt, kHash,
                   std::nullopt, ""},
        // Values are decoded first: a raw "+" is a space, "%2B" the sign.
        MagnetCase{"so_encoded_plus", "magnet:?xt=" + kHash + "&so=%2B2", std::nullopt, kHash, 2},
        MagnetCase{"so_raw_plus_is_space", "magnet:?xt=" + kHash + "&so=+2", std::nullopt, kHash},
        MagnetCase{"so_list", "magnet:?xt=" + kHash + "&so=2,5-7", std::nullopt, kHash, 2},
        MagnetCase{"so_negative", "magnet:?xt=" + kHash + "&so=-1", std::nullopt, kHash},
        MagnetCase{"so_lone_plus", "magnet:?xt=" + kHash + "&so=+", std::nullopt, kHash},
        MagnetCase{"so_empty", "magnet:?xt=" + kHash + "&so=", std::nullopt, kHash},
        MagnetCase{"so_last_wins_even_unparsable", "magnet:?xt=" + kHash + "&so=3&so=x", std::nullopt, kHash},
        MagnetCase{"so_overflow", "magnet:?xt=" + kHash + "&so=18446744073709551616", std::nullopt, kHash},
        MagnetCase{"so_max", "magnet:?xt=" + kHash + "&so=18446744073709551615", std::nullopt, kHash,
                   UINT64_MAX},
        MagnetCase{"dn_decoded", "magnet:?xt=" + kHash + "&dn=My+Movie%20%281080p%29", std::nullopt, kHash,
                   std::nullopt, "My Movie (1080p)"},
        MagnetCase{"dn_last_wins", "magnet:?xt=" + kHash + "&dn=a&dn=b", std::nullopt, kHash, std::nullopt, "b"},
        MagnetCase{"tr_decoded_once", "magnet:?xt=" + kHash + "&tr=udp%3A%2F%2Ftracker.example%3A80&tr=x%2541",
                   std::nullopt, kHash, std::nullopt, std::nullopt,
                   {"tracker:udp://tracker.example:80", "tracker:x%41"}},
        MagnetCase{"first_equals_splits", "magnet:?xt=" + kHash + "&dn=a=b", std::nullopt, kHash, std::nullopt,
                   "a=b"}),
    [](const auto& info) { return std::string(info.param.name); });

struct DecodeCase {
  const char* raw;
  const char* decoded;
};

TEST(DecodeMagnetValue, Table) {
  const DecodeCase cases[] = {
      {"%41", "A"},
      {"%4a%4A", "JJ"},
      {"%ZZ", "%ZZ"},
      {"ab%4", "ab%4"},
      {"%", "%"},
      {"%E2%82%AC", "\xE2\x82\xAC"},
      {"%FF", "\xEF\xBF\xBD"},
      {"%+A", "% A"},
      {"%2B", "+"},
      {"a+b", "a b"},
      {"%%41", "%A"},
      {"%\xC3\xA9", "%\xC3\xA9"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_magnet_value(c.raw), c.decoded) << c.raw;
}

TEST(SourceSpecs, ReadsTrackersOnly) {
  EXPECT_EQ(parse_source_spec("tracker:udp://t.example:80"), "udp://t.example:80");
  EXPECT_EQ(parse_source_spec("tracker:"), "");
  EXPECT_EQ(parse_source_spec("dht:abc"), std::nullopt);
  EXPECT_EQ(parse_source_spec("http://t.example/announce"), "http://t.example/announce");
  EXPECT_EQ(parse_source_spec("peer:1.2.3.4"), std::nullopt);
  EXPECT_EQ(parse_source_spec("nocolon"), std::nullopt);
  EXPECT_EQ(tracker_urls({"tracker:a", "dht:x", "b://c", "junk"}), (std::vector<std::string>{"a", "b://c"}));
}

TEST(EngineMagnet, EncodesTrackers) {
  EXPECT_EQ(encode_tracker_url("udp://tracker.example:80/announce"), "udp%3A%2F%2Ftracker.example%3A80%2Fannounce");
  EXPECT_EQ(encode_tracker_url("a-_.~Z9 \xC3\xA9"), "a-_.~Z9%20%C3%A9");
  EXPECT_EQ(engine_magnet(kHash, {"http://a/announce", "udp://b:1"}),
            "magnet:?xt=urn:btih:" + kHash + "&tr=http%3A%2F%2Fa%2Fannounce&tr=udp%3A%2F%2Fb%3A1");
  EXPECT_EQ(engine_magnet(kHash, {}), "magnet:?xt=urn:btih:" + kHash);
}

TEST(ValidateInfoHash, TrimsLowersAndChecks) {
  EXPECT_EQ(validate_info_hash("0123456789ABCDEF0123456789ABCDEF01234567").value(), kHash);
  EXPECT_EQ(validate_info_hash(" \t" + kHash + "\xE2\x80\x83").value(), kHash);  // em space
  EXPECT_EQ(validate_info_hash("URN:BTMH:1220AB").error(), "invalid info hash urn:btmh:1220ab");
  EXPECT_EQ(validate_info_hash(kHash + "0").error(), "invalid info hash " + kHash + "0");
  EXPECT_EQ(validate_info_hash("g123456789abcdef0123456789abcdef01234567").error(),
            "invalid info hash g123456789abcdef0123456789abcdef01234567");
  EXPECT_EQ(validate_info_hash("  ").error(), "invalid info hash ");
}

}  // namespace
}  // namespace vorla::torrent
