/*
 * Checks the parsing and hashing that need no server: the file name from a Content-Disposition
 * value or a URL, the total size from a Content-Range value, and the running sum of IdentityHash.
 * Two tables drive the parsers, and one test feeds the hash by hand. In both tables an unusable
 * value leads to a fallback or to nullopt, not to an error.
 */
#include <gtest/gtest.h>

#include "shell/fileid/file_id.h"
#include "shell/fileid/identity_hash.h"

namespace vorla::fileid {
namespace {

// No disposition means the header was absent. No file means no name was found, which differs from
// an empty name.
struct NameCase {
  const char* name;
  std::optional<std::string> disposition;
  const char* url;
  std::optional<std::string> file;
};

class FileNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(FileNameTest, Rule) {
  const auto& c = GetParam();
  // Stays empty when there is no header; otherwise it views the parameter's own string, which
  // outlives the call.
  std::optional<std::string_view> d;
  if (c.disposition) d = *c.disposition;
  EXPECT_EQ(file_name_of(d, c.url), c.file);
}

// The header is split at semicolons before quotes are looked at, so "a;b.mkv" gives a. A header
// without a usable filename= part falls back to the URL. There the query and fragment go first,
// then the last segment counts if it has a dot: dir.d/ ends in an empty segment and gives none. A
// percent sign needs two hex digits after it, so %+1 stays as written.
INSTANTIATE_TEST_SUITE_P(
    Cases, FileNameTest,
    ::testing::Values(
        NameCase{"quoted", "attachment; filename=\"movie.mkv\"", "http://h/x", "movie.mkv"},
        NameCase{"first_filename_part", "inline;filename=a.mkv; filename=b.mkv", "http://h/x", "a.mkv"},
        NameCase{"semicolon_cuts_quoted_name", "attachment; filename=\"a;b.mkv\"", "http://h/x", "a"},
        NameCase{"empty_name_is_empty", "attachment; filename=\"\"", "http://h/stream", ""},
        NameCase{"extended_form_falls_back", "attachment; filename*=UTF-8''x.mkv", "http://h/y.mkv", "y.mkv"},
        NameCase{"capital_prefix_falls_back", "attachment; FILENAME=x.mkv", "http://h/y.mkv", "y.mkv"},
        NameCase{"non_ascii_value_falls_back", "attachment; filename=\"\xC3\xA9.mkv\"", "http://h/y.mkv", "y.mkv"},
        NameCase{"url_decoded", std::nullopt, "http://h/dir/Some%20Movie.mkv?x=1#f", "Some Movie.mkv"},
        NameCase{"url_without_dot", std::nullopt, "http://h/stream", std::nullopt},
        NameCase{"url_ending_in_slash", std::nullopt, "http://h/dir.d/", std::nullopt},
        NameCase{"percent_zz_kept", std::nullopt, "http://h/a%zz.mkv", "a%zz.mkv"},
        NameCase{"percent_one_digit_at_end_kept", std::nullopt, "http://h/a.mkv%4", "a.mkv%4"},
        NameCase{"percent_plus_kept", std::nullopt, "http://h/a%+1.mkv", "a%+1.mkv"},
        NameCase{"url_backslash_is_slash", std::nullopt, "http://h/dir\\x.mkv", "x.mkv"},
        NameCase{"url_backslash_before_query", std::nullopt, "https://h\\a\\b.mkv?x=\\y", "b.mkv"},
        NameCase{"invalid_utf8_replaced", std::nullopt, "http://h/%FF.mkv", "\xEF\xBF\xBD.mkv"}),
    [](const auto& info) { return std::string(info.param.name); });

struct RangeCase {
  const char* name;
  const char* value;
  std::optional<std::uint64_t> size;
};

class ContentRangeTest : public ::testing::TestWithParam<RangeCase> {};

TEST_P(ContentRangeTest, Size) { EXPECT_EQ(content_range_size(GetParam().value), GetParam().size) << GetParam().value; }

// The total is what follows the slash, or the whole value when there is none, and may have one
// leading plus sign. 18446744073709551615 is the largest 64-bit number; one more must give
// nullopt, not wrap to 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, ContentRangeTest,
    ::testing::Values(RangeCase{"total", "bytes 0-65535/1048576", 1048576},
                      RangeCase{"total_with_plus_sign", "bytes 0-65535/+1048576", 1048576},
                      RangeCase{"unknown_total", "bytes 0-65535/*", std::nullopt},
                      RangeCase{"bare_number", "1048576", 1048576},
                      RangeCase{"bare_number_with_plus_sign", "+1048576", 1048576},
                      RangeCase{"no_total", "bytes 0-65535", std::nullopt},
                      RangeCase{"space_before_total", "bytes 0-1/ 5", std::nullopt},
                      RangeCase{"two_plus_signs", "bytes 0-1/++5", std::nullopt},
                      RangeCase{"empty_total", "bytes 0-1/", std::nullopt},
                      RangeCase{"negative_total", "bytes 0-1/-5", std::nullopt},
                      RangeCase{"largest_64_bit_total", "bytes 0-1/18446744073709551615", 18446744073709551615ull},
                      RangeCase{"total_beyond_64_bits", "bytes 0-1/18446744073709551616", std::nullopt},
                      RangeCase{"delete_character_after_total", "bytes 0-1/5\x7f", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(IdentityHashTest, SumsWholeLittleEndianWordsOfEachBodyAndWraps) {
  // Starts 16 below the wrap, so adding the first body's 0x20 passes zero and leaves 0x10.
  IdentityHash h(0xfffffffffffffff0ull);
  h.begin_body();
  h.add(std::string("\x20\0\0\0", 4));  // split words join up
  h.add(std::string("\0\0\0\0\x01\x02", 6));  // ends with 2 spare bytes
  // Must drop the spare 01 02; kept, they would shift each byte of the next body within its word.
  h.begin_body();
  h.add(std::string("\x01\0\0\0\0\0\0\x01", 8));
  EXPECT_EQ(h.value(), 0xfffffffffffffff0ull + 0x20 + 0x0100000000000001ull);
  // 0x10 + 0x0100000000000001 = 0x0100000000000011, printed with its leading zero.
  EXPECT_EQ(h.hex(), "0100000000000011");
}

}  // namespace
}  // namespace vorla::fileid
