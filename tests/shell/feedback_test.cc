#include <gtest/gtest.h>

#include "shell/feedback.h"
#include "temp_dir.h"

namespace vorla {
namespace {

using testing::TempDir;
using testing::write_file;

struct RedactCase {
  const char* name;
  const char* in;
  const char* out;
};

class Redact : public ::testing::TestWithParam<RedactCase> {};

TEST_P(Redact, CutsAddressesAndMagnets) { EXPECT_EQ(redact_log_text(GetParam().in), GetParam().out); }

INSTANTIATE_TEST_SUITE_P(
    Table, Redact,
    ::testing::Values(
        RedactCase{"NoAddress", "no address here", "no address here"},
        RedactCase{"LoopbackStreamUrl", "load http://127.0.0.1:4321/tok/hash/0/file.mkv now",
                   "load http://127.0.0.1:4321/\u2026 now"},
        RedactCase{"BareOrigin", "see https://example.org", "see https://example.org"},
        RedactCase{"FragmentOnly", "https://h#frag stays", "https://h#frag stays"},
        RedactCase{"QueryRightAfterHost", "q https://h?x=1 y", "q https://h/\u2026 y"},
        // The link is found first, so its tracker addresses go with it.
        RedactCase{"MagnetWithTrackers", "open \"magnet:?xt=urn:btih:abc&tr=udp://t.example:1/a\" ok",
                   "open \"magnet:\u2026\" ok"},
        RedactCase{"MagnetInsideAWord", "xmagnet:?abc def", "xmagnet:\u2026 def"},
        RedactCase{"QuoteEndsThePath", "a://b/c'd", "a://b/\u2026'd"},
        RedactCase{"TwoAddresses", "two http://a/1 and ftp://b/2", "two http://a/\u2026 and ftp://b/\u2026"},
        RedactCase{"TabAndNoBreakSpace", "tab\thttp://a/x\u00a0rest", "tab\thttp://a/\u2026\u00a0rest"},
        RedactCase{"EmptyMagnet", "end magnet:?", "end magnet:\u2026"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FeedbackLog, PreviousRunComesFirstWithHeaders) {
  TempDir dir;
  write_file(dir / "vorla.old.log", "old line\n");
  write_file(dir / "vorla.log", "new line http://x/y\n");
  EXPECT_EQ(feedback_log_text(dir / "vorla.log"),
            "=== previous run ===\nold line\n\n=== this run ===\nnew line http://x/\u2026\n");
}

TEST(FeedbackLog, WithoutPreviousRunThereAreNoHeaders) {
  TempDir dir;
  write_file(dir / "vorla.log", "only\n");
  EXPECT_EQ(feedback_log_text(dir / "vorla.log"), "only\n");
  EXPECT_EQ(feedback_log_text(std::nullopt), "");
}

TEST(FeedbackLog, LogNamedLikeThePreviousOneIsReadOnce) {
  TempDir dir;
  write_file(dir / "vorla.old.log", "current\n");
  EXPECT_EQ(feedback_log_text(dir / "vorla.old.log"), "current\n");
  EXPECT_EQ(feedback_log_text(dir.path() / "." / "vorla.old.log"), "current\n");
}

TEST(FeedbackLog, TailKeepsTheLastBytesOnly) {
  TempDir dir;
  std::string big(kLogTailLimit + 100, 'a');
  big += "\xC3\xA9";  // a two-byte character at the end
  write_file(dir / "big.log", big);
  auto tail = read_log_tail(dir / "big.log", kLogTailLimit);
  ASSERT_TRUE(tail);
  EXPECT_EQ(tail->size(), kLogTailLimit);
  EXPECT_EQ(tail->substr(tail->size() - 2), "\xC3\xA9");
  // A start inside a character reads as a replacement character.
  auto cut = read_log_tail(dir / "big.log", 1);
  EXPECT_EQ(*cut, "\xEF\xBF\xBD");
  EXPECT_FALSE(read_log_tail(dir / "missing.log", 10));
}

TEST(FeedbackContext, NamesThisSystem) { EXPECT_EQ(os_description().rfind("linux ", 0), 0u); }

}  // namespace
}  // namespace vorla
