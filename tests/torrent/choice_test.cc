// File choice, the stream URL's name, MIME types, byte ranges and the
// eviction order: the pure rules of the component.
#include <gtest/gtest.h>

#include "torrent/byte_range.h"
#include "torrent/eviction.h"
#include "torrent/mime.h"
#include "torrent/select.h"
#include "torrent/stream_url.h"

namespace vorla::torrent {
namespace {

// Checks plain functions that take values and return values, so no engine, session or socket is
// needed. The larger tests walk a local table and attach the row's name, header or extension to a
// failure, while the others call a function directly with one literal per rule. File choices are
// expected as zero-based positions in the torrent's own file list. Names outside ASCII are written
// as UTF-8 byte escapes, so the result does not depend on the encoding of the source.
constexpr std::uint64_t MB = 1'000'000;

// An unset index or hint means that the caller gave none. An empty hint is a separate case,
// although it has to lead to the same choice. The expected value holds either a file position or
// the exact error text.
struct SelectCase {
  const char* name;
  std::vector<FileCandidate> files;
  std::optional<std::uint64_t> index;
  std::optional<std::string> hint;
  ErrorOr<std::uint64_t> expected;
};

TEST(SelectFile, Rules) {
  // The rows fix the precedence: an index wins over a hint, a hint over the largest video, and
  // that over the largest file of another kind. In the first tie row both videos have 700 MB, so
  // the later one, 1, wins, and the 2000 MB text file does not count. Pad files are passed over
  // but keep their position: with sizes 10, 30 (pad) and 20 the answer is 2, not 1.
  const SelectCase cases[] = {
      {"empty", {}, std::nullopt, std::nullopt, fail("torrent has no files")},
      {"empty_with_index", {}, 0, std::nullopt, fail("torrent has no files")},
      {"single_any_name", {{"notes.txt", 5}}, std::nullopt, std::nullopt, 0},
      {"single_index_0", {{"notes.txt", 5}}, 0, std::nullopt, 0},
      {"single_index_1", {{"notes.txt", 5}}, 1, std::nullopt, fail("file index 1 out of range (1 files)")},
      {"largest_video_later_wins_tie",
       {{"a.mkv", 700 * MB}, {"b.mp4", 700 * MB}, {"sample.txt", 2000 * MB}}, std::nullopt, std::nullopt, 1},
      {"upper_case_extension", {{"extras.nfo", 900}, {"movie.MKV", 10}}, std::nullopt, std::nullopt, 1},
      {"no_video_later_wins_tie", {{"a.iso", 5}, {"b.iso", 5}}, std::nullopt, std::nullopt, 1},
      {"no_video_largest", {{"a.iso", 9}, {"b.iso", 5}}, std::nullopt, std::nullopt, 0},
      {"hint_first_suffix_match",
       {{"Folder\\movie.mkv", 10}, {"Folder\\Movie.mkv.srt", 1}}, std::nullopt, "Movie.mkv", 0},
      {"hint_unicode_case", {{"a.mkv", 50}, {"\xC3\x89T\xC3\x89.mkv", 10}}, std::nullopt, "\xC3\xA9t\xC3\xA9.MKV", 1},
      {"hint_dotted_capital_i", {{"a.mkv", 50}, {"\xC4\xB0stanbul.mkv", 10}}, std::nullopt,
       "i\xCC\x87stanbul.mkv", 1},
      {"hint_final_sigma", {{"a.mkv", 50}, {"Folder\\\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", 10}}, std::nullopt,
       "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82", 1},
      {"hint_capital_sigma_at_the_end", {{"a.mkv", 50}, {"\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82", 10}}, std::nullopt,
       "\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", 1},
      {"hint_without_match_falls_to_video",
       {{"x.txt", 100}, {"y.mkv", 1}, {"z.mkv", 2}}, std::nullopt, "nothing.avi", 2},
      {"empty_hint_skipped", {{"a.txt", 100}, {"b.mkv", 1}}, std::nullopt, "", 1},
      {"index_beats_hint", {{"a.mkv", 1}, {"b.mkv", 2}}, 0, "b.mkv", 0},
      {"gz_is_not_video", {{"archive.tar.gz", 100}, {"clip.ts", 1}}, std::nullopt, std::nullopt, 1},
      {"dot_mkv_is_video", {{"big.bin", 100}, {".mkv", 1}}, std::nullopt, std::nullopt, 1},
      {"pad_files_skipped",
       {{"a.bin", 10}, {".pad\\0", 30, true}, {"b.bin", 20}}, std::nullopt, std::nullopt, 2},
      {"pad_first_skipped", {{".pad\\0", 30, true}, {"a.bin", 10}}, std::nullopt, std::nullopt, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Compares error texts as well as positions, so rewording a message in the selection code
    // fails here.
    EXPECT_EQ(select_file(c.files, c.index, c.hint), c.expected);
  }
}

TEST(SelectFile, FullUnicodeLowerCase) {
  // Two bytes become three, so lowering can make a string longer and cannot be done in place.
  EXPECT_EQ(unicode_lower("\xC4\xB0"), "i\xCC\x87");  // capital I with dot above: i and a combining dot
  // A capital sigma that ends a word becomes the final sigma, elsewhere the medial one.
  EXPECT_EQ(unicode_lower("\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3 \xCE\xA3\xCE\x91"),
            "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82 \xCF\x83\xCE\xB1");
  EXPECT_EQ(unicode_lower("\xC3\x89T\xC3\x89.MKV"), "\xC3\xA9t\xC3\xA9.mkv");
  // The literals are split because a hex escape takes every hex digit that follows: without the
  // break, the E would be read as part of the escape.
  EXPECT_EQ(unicode_lower("Stra\xC3\x9F" "E"), "stra\xC3\x9F" "e");
}

// The flag says whether a dot is required. With true a bare "mkv" is no video, with false the
// whole name may serve as the extension.
TEST(SelectFile, VideoTest) {
  EXPECT_TRUE(has_video_extension("x.WebM", true));
  EXPECT_FALSE(has_video_extension("mkv", true));
  EXPECT_TRUE(has_video_extension("mkv", false));
  EXPECT_FALSE(has_video_extension("a.mkv.part", true));
  // Only the two videos of size 5 compete, since the text file of size 9 is left out, and the
  // later of equals wins.
  EXPECT_EQ(largest_file({{"a.mkv", 5}, {"b.txt", 9}, {"c.mkv", 5}}, 0, true), 2u);
}

TEST(StreamUrl, NameSegment) {
  // Each replaced character gives its own underscore and runs are not merged: the closing bracket,
  // space and opening bracket in the middle become three.
  EXPECT_EQ(stream_url_name("Movie (2020) [1080p].mkv"), "Movie__2020___1080p_.mkv");
  // Replacement goes by character, not by byte: the two-byte letter here and the four-byte emoji
  // below each become a single underscore.
  EXPECT_EQ(stream_url_name("Am\xC3\xA9lie.mkv"), "Am_lie.mkv");
  EXPECT_EQ(stream_url_name("\xF0\x9F\x8E\xAC-a_b.mp4"), "_-a_b.mp4");
  // The slash has to go, or the name would add another segment to the URL's path. The percent sign
  // goes too, but its digits stay.
  EXPECT_EQ(stream_url_name("a/b%20?#.ts"), "a_b_20__.ts");
  EXPECT_EQ(stream_url_name(""), "");
  EXPECT_EQ(stream_url("127.0.0.1:5000", "TOKEN", "abc", 3, "My Film.mkv"),
            "http://127.0.0.1:5000/TOKEN/abc/3/My_Film.mkv");
}

// The two lookups share their types but differ on names without a real extension:
// mime_for_file_name wants a dot that is not the first character, while content_type_for_name
// falls back to the whole name.
TEST(Mime, FileNameAndContentType) {
  const std::pair<const char*, const char*> video[] = {
      {"mkv", "video/x-matroska"}, {"mp4", "video/mp4"},       {"m4v", "video/x-m4v"},
      {"avi", "video/x-msvideo"},  {"mov", "video/quicktime"}, {"webm", "video/webm"},
      {"ts", "video/vnd.dlna.mpeg-tts"}, {"m2ts", "video/vnd.dlna.mpeg-tts"}, {"wmv", "video/x-ms-wmv"},
      {"flv", "video/x-flv"},      {"mpg", "video/mpeg"},      {"mpeg", "video/mpeg"},
      {"ogv", "video/ogg"}};
  for (auto [ext, type] : video) {
    EXPECT_EQ(mime_for_file_name(std::string("a.") + ext), type) << ext;
    EXPECT_EQ(content_type_for_name(std::string("A.") + ext), type) << ext;
  }
  EXPECT_EQ(mime_for_file_name("Movie.MKV"), "video/x-matroska");
  EXPECT_EQ(mime_for_file_name(".mkv"), std::nullopt);  // a leading dot is no extension
  EXPECT_EQ(mime_for_file_name("mkv"), std::nullopt);
  EXPECT_EQ(mime_for_file_name("a."), std::nullopt);
  EXPECT_EQ(mime_for_file_name("a.unknownext"), std::nullopt);
  EXPECT_EQ(content_type_for_name("mkv"), "video/x-matroska");  // no dot: the whole name
  EXPECT_EQ(content_type_for_name(".mkv"), "video/x-matroska");
  EXPECT_EQ(content_type_for_name("movie."), std::nullopt);
  // Only the part after the last dot counts, which is "gz" here.
  EXPECT_EQ(content_type_for_name("dir/x.tar.gz"), std::nullopt);
}

// An unset range stands for a header that the parser must not accept.
struct RangeCase {
  const char* header;
  std::optional<ByteRange> range;
};

TEST(ByteRangeHeader, Grammar) {
  // Blanks and a plus sign are allowed around the numbers, but the unit must be exactly "bytes="
  // in lower case. Suffix ranges such as "-500" and lists of ranges give no result. The largest
  // 64-bit value still parses, and one more is refused instead of wrapping to 0.
  const RangeCase cases[] = {
      {"bytes=0-", ByteRange{0, std::nullopt}},
      {"bytes=100-199", ByteRange{100, 199}},
      {"bytes= 10 - 20", ByteRange{10, 20}},
      {"bytes=\t10\t-\t20\t", ByteRange{10, 20}},
      {"bytes=+10-+20", ByteRange{10, 20}},
      {"bytes=0-18446744073709551615", ByteRange{0, UINT64_MAX}},
      {"bytes=-500", std::nullopt},
      {"bytes=0-1,5-6", std::nullopt},
      {"Bytes=0-1", std::nullopt},
      {"bytes =0-1", std::nullopt},
      {"items=0-1", std::nullopt},
      {"bytes=5", std::nullopt},
      {"bytes=+-5", std::nullopt},
      {"bytes=--5", std::nullopt},
      {"bytes=1-+", std::nullopt},
      {"bytes=18446744073709551616-", std::nullopt},
      {"bytes=0-18446744073709551616", std::nullopt},
      {"bytes=0-1\x7f", std::nullopt},
      {"bytes=0-1\r", std::nullopt},
      {"bytes=0-\xC3\xA9", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header);
    auto got = parse_range(c.header);
    // Stops the test when only one side has a value, so the comparisons below never read an empty
    // optional.
    ASSERT_EQ(got.has_value(), c.range.has_value());
    if (got) {
      EXPECT_EQ(got->start, c.range->start);
      EXPECT_EQ(got->end, c.range->end);
    }
  }
}

// A ByteRange includes its last byte, while a Span ends one past it: 100-199 becomes 100 to 200.
TEST(ByteRangeHeader, Span) {
  auto span = [](std::optional<ByteRange> r, std::uint64_t len) { return resolve_span(r, len); };
  auto eq = [](std::optional<Span> s, std::uint64_t a, std::uint64_t b) { return s && s->start == a && s->end == b; };
  EXPECT_TRUE(eq(span(std::nullopt, 1000), 0, 1000));
  // Without a range an empty file gives an empty span, but with one, as in the last two checks, it
  // has no byte to start at and gives none.
  EXPECT_TRUE(eq(span(std::nullopt, 0), 0, 0));
  EXPECT_TRUE(eq(span(ByteRange{0, std::nullopt}, 1000), 0, 1000));
  EXPECT_TRUE(eq(span(ByteRange{100, 199}, 1000), 100, 200));
  EXPECT_TRUE(eq(span(ByteRange{900, 5000}, 1000), 900, 1000));
  // Adding one to this end would wrap to 0, so the end has to be limited to the length first.
  EXPECT_TRUE(eq(span(ByteRange{0, UINT64_MAX}, 1000), 0, 1000));
  EXPECT_FALSE(span(ByteRange{1000, std::nullopt}, 1000));
  EXPECT_FALSE(span(ByteRange{5, 4}, 1000));
  EXPECT_FALSE(span(ByteRange{0, 0}, 0));
  EXPECT_FALSE(span(ByteRange{0, std::nullopt}, 0));
}

TEST(Eviction, EarliestReleaseThenSmallestHash) {
  using namespace std::chrono;
  // One time point serves all entries, which makes the equal release times below exactly equal.
  auto t0 = steady_clock::now();
  EXPECT_EQ(eviction_candidate({}), std::nullopt);
  EXPECT_EQ(eviction_candidate({{"a", std::nullopt}, {"b", std::nullopt}}), std::nullopt);
  // An entry without a release time is in use and cannot be chosen, wherever it stands in the
  // list.
  EXPECT_EQ(eviction_candidate({{"c", t0 + 2s}, {"in-use", std::nullopt}, {"b", t0 + 1s}}), "b");
  EXPECT_EQ(eviction_candidate({{"bb", t0}, {"ba", t0}, {"c", t0 + 1s}}), "ba");
  EXPECT_FALSE(over_budget(500, 500, 1000));  // equal to the budget needs no room
  EXPECT_TRUE(over_budget(501, 500, 1000));
  // The plain sum would wrap to 0 and seem to fit the budget.
  EXPECT_TRUE(over_budget(UINT64_MAX, 1, UINT64_MAX));
  EXPECT_TRUE(over_budget(2000, 0, 1000));
}

}  // namespace
}  // namespace vorla::torrent
