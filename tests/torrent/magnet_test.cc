/*
 * Table tests for the steps between a magnet link as a user pastes it and the link handed to the
 * engine. `parse_magnet` splits and decodes a link into hash text, hash kind, file index, name and
 * source specs. `validate_info_hash` then turns text and kind into a checked key, and
 * `engine_magnet` writes a new link from that key and the tracker URLs. The first two steps are
 * tested apart and, through `opened_by`, chained. Most expected values derive from the hash
 * constants below, so changing one of those moves many cases at once.
 */
#include "torrent/magnet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <ostream>

namespace vorla::torrent {
namespace {

// 40 lower-case hex digits, the form a checked key has. The constants built from it, here and
// further down, are initialised in the order they stand, so each must stay below the ones it uses.
const std::string kHash = "0123456789abcdef0123456789abcdef01234567";
// Differs from `kHash` from the first digit on, so a case with both shows which value won.
const std::string kOther = "89abcdef0123456789abcdef0123456789abcdef";
// A v2 info hash as a btmh names it: the multihash prefix 1220, 64 digits.
const std::string kV2 = "1220" + kHash + "fedcba9876543210fedcba98";
// kHash in base32 (RFC 4648).
const std::string kBase32 = "AERUKZ4JVPG66AJDIVTYTK6N54ASGRLH";

// The cast to `unsigned char` matters: `std::toupper` is undefined for negative values, which a
// plain `char` above 0x7F can be.
std::string upper(std::string text) {
  for (auto& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// Builds the expected error texts as well as inputs, since the hash check quotes the text it
// refuses in lower case.
std::string lower(std::string text) {
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// One link and what the parser must make of it. Every field has a default, so a row can stop at
// the last value it cares about; what it leaves out is still compared, as absent or empty, unless
// an error is expected.
struct MagnetCase {
  const char* name = "";
  std::string link = {};
  // When set, the parse must fail with exactly this text and the fields after it are not looked
  // at.
  std::optional<std::string> error = {};
  // The hash text as the parser passes it on, not yet checked or converted: base32 stays base32
  // here, and a btmh keeps its "urn:btmh:" prefix.
  std::string hash = {};
  // Empty both when the link has no "so" and when its value can't be read as an index; the parser
  // reports neither as an error.
  std::optional<std::uint64_t> index = {};
  // No value means the link has no "dn"; an empty string means the key is there with nothing after
  // it, as in "&dn&so".
  std::optional<std::string> dn = {};
  // Trackers in link order, each with "tracker:" put before its decoded URL.
  std::vector<std::string> sources = {};
};

class ParseMagnet : public ::testing::TestWithParam<MagnetCase> {};

// Compares everything the request carries except the hash kind, which is covered only through
// `opened_by`, where a wrong kind would make the hash check refuse the text.
TEST_P(ParseMagnet, ReadsTheLink) {
  const auto& c = GetParam();
  auto request = parse_magnet(c.link);
  // An expected failure ends here, because a failed request has no fields to compare. ASSERT
  // rather than EXPECT keeps `error()` from being read on a request that did parse.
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

// Repeated keys follow "last wins", even when the last value is useless: "so=3&so=x" gives no
// index, not 3. An index is a full 64-bit number, so 18446744073709551615 is kept, and one more
// gives no index instead of wrapping to 0. The rows for "so", "dn" and "tr" write the bare hash
// after "xt=", so they also rely on a value without a URN prefix being accepted.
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
        // libtorrent's link of a hybrid torrent: the btih counts, in either order.
        MagnetCase{"btih_then_btmh", "magnet:?xt=urn:btih:" + kHash + "&xt=urn:btmh:" + kV2, std::nullopt, kHash},
        MagnetCase{"btmh_then_btih", "magnet:?xt=urn:btmh:" + kV2 + "&xt=urn:btih:" + kHash, std::nullopt, kHash},
        MagnetCase{"two_btih_around_btmh_last_wins",
                   "magnet:?xt=urn:btih:" + kOther + "&xt=urn:btmh:" + kV2 + "&xt=urn:btih:" + kHash, std::nullopt,
                   kHash},
        MagnetCase{"v2_only", "magnet:?xt=urn:btmh:" + kV2 + "&dn=x", std::nullopt, "urn:btmh:" + kV2,
                   std::nullopt, "x"},
        MagnetCase{"two_btmh_last_wins", "magnet:?xt=urn:btmh:1220ab&xt=urn:btmh:" + kV2, std::nullopt,
                   "urn:btmh:" + kV2},
        MagnetCase{"empty_btih_leaves_the_btmh", "magnet:?xt=urn:btih:&xt=urn:btmh:" + kV2, std::nullopt,
                   "urn:btmh:" + kV2},
        MagnetCase{"empty_last_xt_still_empties", "magnet:?xt=urn:btih:" + kHash + "&xt=", "magnet without btih"},
        MagnetCase{"base32_kept_as_written", "magnet:?xt=urn:btih:" + kBase32, std::nullopt, kBase32},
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
                   "a=b"},
        // Numbered keys are "xt" values in link order; their numbers rank
        // nothing.
        MagnetCase{"numbered_xt_last_in_link_order",
                   "magnet:?xt.2=urn:btih:" + kOther + "&xt.1=urn:btih:" + kHash, std::nullopt, kHash},
        MagnetCase{"btih_as_written_after_its_prefix", "magnet:?xt=+URN:BTIH:" + kBase32 + "+", std::nullopt,
                   kBase32}),
    [](const auto& info) { return std::string(info.param.name); });

// What torrent_open makes of a link before the engine: the key of the hash
// ("v2 {digits}" for a v2 hash), or the error text.
std::string opened_by(const std::string& link) {
  // The kind found by the parser has to travel with the text, as the check reads the text by that
  // kind alone and does not guess it from a prefix.
  auto request = parse_magnet(link);
  if (!request) return request.error();
  auto hash = validate_info_hash(request->info_hash, request->hash_kind);
  if (!hash) return hash.error();
  // The "v2 " mark is needed to tell the outcomes apart: `kV2` starts with the digits of `kHash`
  // after its 1220, so its key, cut to 40 digits, equals `kHash`. Without the mark a btmh that
  // wrongly beat a btih would pass unseen.
  return hash->v2 ? "v2 " + *hash->v2 : hash->key;
}

// The pieces of one link and the single outcome they must have in whatever order they stand. A row
// may therefore hold at most one btih and one btmh that count; with two of a kind the last would
// win and the outcome would depend on the order.
struct XtCase {
  const char* name = "";
  std::vector<std::string> pieces = {};  // joined with "&", in every order
  // In the form `opened_by` returns: a plain key, "v2 " and 64 digits, or an error text.
  std::string opens = {};
};

void PrintTo(const XtCase& c, std::ostream* os) { *os << c.name; }

class XtValues : public ::testing::TestWithParam<XtCase> {};

// Only btih and btmh values count, read with the hash check's rules
// wherever they stand in the link.
TEST_P(XtValues, OpenTheSameInEveryOrder) {
  // A copy, because the parameter is const and the loop reorders the pieces.
  auto pieces = GetParam().pieces;
  // `next_permutation` steps upwards and returns false after the highest order, so only a sorted
  // start reaches all of them: 6 links for three pieces, 24 for four.
  std::sort(pieces.begin(), pieces.end());
  do {
    std::string link = "magnet:?";
    // "magnet:?" is 8 characters long, so the first piece gets no "&" and the later ones do.
    for (const auto& piece : pieces) link += (link.size() > 8 ? "&" : "") + piece;
    EXPECT_EQ(opened_by(link), GetParam().opens) << link;
  } while (std::next_permutation(pieces.begin(), pieces.end()));
}

// Other kinds of URN as multi-network links carry them beside the btih.
const std::string kSha1 = "urn:sha1:" + kBase32;
// Cut to 32 hex digits, the length of an ed2k hash.
const std::string kEd2k = "urn:ed2k:" + kOther.substr(0, 32);
// 32 + 7 = 39 base32 digits, the length of a 192-bit Tiger hash without padding.
const std::string kTiger = "urn:tree:tiger:" + kBase32 + "ABCDEFG";
// What `opened_by` gives for `kV2`: the multihash prefix 1220 is dropped and the 64 digits stay.
const std::string kV2Key = "v2 " + kV2.substr(4);

// A btih that is present but malformed is an error even beside a good btmh or another URN: "zz" is
// reported, not skipped. Only a blank btih gives way to the btmh.
INSTANTIATE_TEST_SUITE_P(
    Links, XtValues,
    ::testing::Values(
        XtCase{"btih_and_sha1", {"xt=urn:btih:" + kHash, "xt=" + kSha1}, kHash},
        XtCase{"btih_and_three_other_urns", {"xt=urn:btih:" + kHash, "xt=" + kSha1, "xt=" + kEd2k, "xt=" + kTiger},
               kHash},
        XtCase{"btmh_and_other_urns", {"xt=urn:btmh:" + kV2, "xt=" + kSha1, "xt=" + kTiger}, kV2Key},
        XtCase{"other_urns_in_other_case_and_spaced",
               {"xt=urn:btih:" + kHash, "xt=" + upper(kSha1), "xt=%20" + kEd2k, "xt=+" + kTiger + "+"}, kHash},
        XtCase{"only_other_urns", {"xt=" + kSha1, "xt=" + kEd2k, "dn=x"}, "magnet without btih"},
        XtCase{"bad_btih_beside_sha1", {"xt=urn:btih:zz", "xt=" + kSha1}, "invalid info hash zz"},
        XtCase{"bad_btmh_beside_sha1", {"xt=urn:btmh:1220AB", "xt=" + kSha1}, "invalid info hash urn:btmh:1220ab"},
        XtCase{"numbered_btih_and_sha1", {"xt.1=urn:btih:" + kHash, "xt.2=" + kSha1}, kHash},
        XtCase{"numbered_btih_alone", {"xt.1=urn:btih:" + kHash, "dn=x"}, kHash},
        XtCase{"numbered_btmh_alone", {"xt.12=urn:btmh:" + kV2, "tr=udp%3A%2F%2Ft%3A1"}, kV2Key},
        XtCase{"numbered_btmh_and_plain_btih", {"xt.1=urn:btmh:" + kV2, "xt=urn:btih:" + kHash}, kHash},
        XtCase{"keys_that_are_not_numbered_xt",
               {"xt.=urn:btih:" + kHash, "xt.a=urn:btih:" + kHash, "xt1=urn:btih:" + kHash,
                "XT.1=urn:btih:" + kHash},
               "magnet without btih"},
        // A btih wins over a btmh whatever the letter case or white space
        // around either.
        XtCase{"btih_and_btmh_in_mixed_case", {"xt=urn:btih:" + kHash, "xt=urn:bTmh:" + kV2}, kHash},
        XtCase{"btih_and_btmh_in_upper_case", {"xt=urn:btih:" + kHash, "xt=URN:BTMH:" + upper(kV2)}, kHash},
        XtCase{"btih_and_btmh_after_a_space", {"xt=urn:btih:" + kHash, "xt=%20urn:btmh:" + kV2}, kHash},
        XtCase{"btih_in_upper_case_and_spaced", {"xt=+URN:BTIH:" + upper(kHash) + "%09", "xt=urn:btmh:" + kV2},
               kHash},
        XtCase{"bad_btih_beside_btmh", {"xt=urn:btih:zz", "xt=URN:BTMH:" + kV2}, "invalid info hash zz"},
        XtCase{"blank_btih_leaves_the_btmh", {"xt=urn:btih:+", "xt=+urn:btmh:" + kV2}, kV2Key},
        XtCase{"btmh_text_in_a_btih", {"xt=urn:btih:urn:btmh:" + kV2, "xt=" + kSha1},
               "invalid info hash urn:btmh:" + kV2}),
    [](const auto& info) { return std::string(info.param.name); });

// Plain C strings, so a row can't hold a zero byte: the comparison would stop there.
struct DecodeCase {
  const char* raw;
  const char* decoded;
};

TEST(DecodeMagnetValue, Table) {
  // A "%" without two hex digits after it stays as written, and the text is gone through once: in
  // "%%41" the first "%" is kept and "%41" becomes "A", giving "%A". UTF-8 is judged on the joined
  // bytes, so three escapes make one euro sign, while a lone FF becomes U+FFFD, the bytes EF BF
  // BD.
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

// A spec is either "tracker:" and a URL, which loses the prefix, or a URL with "://", which is
// kept whole. Other specs give no value and `tracker_urls` leaves them out, keeping the order of
// the rest.
TEST(SourceSpecs, ReadsTrackersOnly) {
  EXPECT_EQ(parse_source_spec("tracker:udp://t.example:80"), "udp://t.example:80");
  // An empty URL after the prefix is still a value, unlike the specs that give none.
  EXPECT_EQ(parse_source_spec("tracker:"), "");
  EXPECT_EQ(parse_source_spec("dht:abc"), std::nullopt);
  EXPECT_EQ(parse_source_spec("http://t.example/announce"), "http://t.example/announce");
  EXPECT_EQ(parse_source_spec("peer:1.2.3.4"), std::nullopt);
  EXPECT_EQ(parse_source_spec("nocolon"), std::nullopt);
  EXPECT_EQ(tracker_urls({"tracker:a", "dht:x", "b://c", "junk"}), (std::vector<std::string>{"a", "b://c"}));
}

TEST(EngineMagnet, EncodesTrackers) {
  // ":" and "/" are escaped too, so the URL stands as one value in the link's query.
  EXPECT_EQ(encode_tracker_url("udp://tracker.example:80/announce"), "udp%3A%2F%2Ftracker.example%3A80%2Fannounce");
  // Letters, digits and "-_.~" stay. A space becomes "%20", not "+", and a non-ASCII letter is
  // escaped byte by byte in upper-case hex.
  EXPECT_EQ(encode_tracker_url("a-_.~Z9 \xC3\xA9"), "a-_.~Z9%20%C3%A9");
  EXPECT_EQ(engine_magnet(InfoHash{kHash}, {"http://a/announce", "udp://b:1"}),
            "magnet:?xt=urn:btih:" + kHash + "&tr=http%3A%2F%2Fa%2Fannounce&tr=udp%3A%2F%2Fb%3A1");
  EXPECT_EQ(engine_magnet(InfoHash{kHash}, {}), "magnet:?xt=urn:btih:" + kHash);
  // A torrent named by its v2 hash alone is asked for by that hash.
  EXPECT_EQ(engine_magnet(InfoHash{kHash, kV2.substr(4)}, {"udp://b:1"}),
            "magnet:?xt=urn:btmh:" + kV2 + "&tr=udp%3A%2F%2Fb%3A1");
}

// One hash text with its kind, and either the key or the error that the check must give.
struct HashCase {
  const char* name = "";
  std::string raw = {};
  std::string key = {};                  // expected key, or
  std::optional<std::string> error = {};  // the expected error
  // The full 64 digits for a btmh. For a btih it stays empty, and that is checked too: a v1 hash
  // must not come out with a v2 one.
  std::optional<std::string> v2 = {};
  HashKind kind = HashKind::btih;
};

class ValidateInfoHash : public ::testing::TestWithParam<HashCase> {};

// Keys are compared in their final form, 40 lower-case hex digits, whichever spelling came in.
TEST_P(ValidateInfoHash, TrimsLowersAndChecks) {
  const auto& c = GetParam();
  auto hash = validate_info_hash(c.raw, c.kind);
  if (c.error) {
    ASSERT_FALSE(hash);
    EXPECT_EQ(hash.error(), *c.error);
    return;
  }
  ASSERT_TRUE(hash) << hash.error();
  EXPECT_EQ(hash->key, c.key);
  EXPECT_EQ(hash->v2, c.v2);
}

// 32 base32 digits of 5 bits are 160 bits, the same 20 bytes as 40 hex digits: "AERU" is 0, 4, 17,
// 20, whose bits read 01234 in hex, the start of `kHash`. The rows with a bad digit or padding
// keep the length at 32, so it is the character that fails them. Errors quote the text trimmed and
// in lower case, which leaves nothing after the last space for a blank one.
INSTANTIATE_TEST_SUITE_P(
    Hashes, ValidateInfoHash,
    ::testing::Values(
        HashCase{"hex_upper_case", upper(kHash), kHash},
        HashCase{"hex_with_white_space", " \t" + kHash + "\xE2\x80\x83", kHash},  // em space
        HashCase{"hex_too_long", kHash + "0", "", "invalid info hash " + kHash + "0"},
        HashCase{"hex_bad_digit", "g123456789abcdef0123456789abcdef01234567", "",
                 "invalid info hash g123456789abcdef0123456789abcdef01234567"},
        HashCase{"blank", "  ", "", "invalid info hash "},
        HashCase{"base32_upper_case", kBase32, kHash},
        HashCase{"base32_lower_case", lower(kBase32), kHash},
        HashCase{"base32_with_white_space", " " + kBase32 + "\n", kHash},
        // 0, 1, 8 and 9 are not base32 digits, nor is padding.
        HashCase{"base32_with_digit_one", "AERUKZ4JVPG66AJDIVTYTK6N54ASGRL1", "",
                 "invalid info hash aerukz4jvpg66ajdivtytk6n54asgrl1"},
        HashCase{"base32_with_digit_eight", "8ERUKZ4JVPG66AJDIVTYTK6N54ASGRLH", "",
                 "invalid info hash 8erukz4jvpg66ajdivtytk6n54asgrlh"},
        HashCase{"base32_with_padding", "AERUKZ4JVPG66AJDIVTYTK6N54ASGR==", "",
                 "invalid info hash aerukz4jvpg66ajdivtytk6n54asgr=="},
        HashCase{"base32_too_short", kBase32.substr(0, 31), "",
                 "invalid info hash " + lower(kBase32.substr(0, 31))},
        HashCase{"base32_too_long", kBase32 + "A", "", "invalid info hash " + lower(kBase32) + "a"},
        // A v2-only link: the key is the v2 hash cut to 20 bytes.
        HashCase{"btmh", "urn:btmh:" + kV2, kHash, std::nullopt, kV2.substr(4), HashKind::btmh},
        HashCase{"btmh_upper_case", upper(" urn:btmh:" + kV2), kHash, std::nullopt, kV2.substr(4), HashKind::btmh},
        HashCase{"btmh_short", "URN:BTMH:1220AB", "", "invalid info hash urn:btmh:1220ab", std::nullopt,
                 HashKind::btmh},
        HashCase{"btmh_not_sha256", "urn:btmh:1320" + kV2.substr(4), "",
                 "invalid info hash urn:btmh:1320" + kV2.substr(4), std::nullopt, HashKind::btmh},
        HashCase{"btmh_too_long", "urn:btmh:" + kV2 + "0", "", "invalid info hash urn:btmh:" + kV2 + "0",
                 std::nullopt, HashKind::btmh},
        HashCase{"multihash_without_urn", kV2, "", "invalid info hash " + kV2},
        // The kind is the one its "xt" value gave: a btih's text is never
        // read as a btmh, nor the reverse.
        HashCase{"btmh_text_as_btih", "urn:btmh:" + kV2, "", "invalid info hash urn:btmh:" + kV2},
        HashCase{"hex_as_btmh", kHash, "", "invalid info hash " + kHash, std::nullopt, HashKind::btmh}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vorla::torrent
