/*
 * Checks the log text gathered for feedback: the previous run's log is joined to the current one,
 * addresses are cut to their server, and a long log is read from its end.
 */
#include <gtest/gtest.h>

#include "shell/feedback.h"
#include "temp_dir.h"

namespace vorla {
namespace {

using testing::TempDir;
using testing::write_file;

TEST(FeedbackLog, PreviousRunComesFirstWithHeaders) {
  TempDir dir;
  write_file(dir / "vorla.old.log", "old line\n");
  write_file(dir / "vorla.log", "new line http://user:pw@x/y#frag\n");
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
  // The extra "." spells the same file differently, so comparing the paths as plain text would not
  // be enough.
  EXPECT_EQ(feedback_log_text(dir.path() / "." / "vorla.old.log"), "current\n");
}

TEST(FeedbackLog, TailKeepsTheLastBytesOnly) {
  TempDir dir;
  std::string big(kLogTailLimit + 100, 'a');
  big += "\xC3\xA9";  // a two-byte character at the end
  write_file(dir / "big.log", big);
  auto tail = read_log_tail(dir / "big.log", kLogTailLimit);
  ASSERT_TRUE(tail);
  // The file holds 102 bytes more than the limit, so the first 102 are dropped.
  EXPECT_EQ(tail->size(), kLogTailLimit);
  EXPECT_EQ(tail->substr(tail->size() - 2), "\xC3\xA9");
  // A start inside a character reads as a replacement character.
  auto cut = read_log_tail(dir / "big.log", 1);
  // The last byte alone is a stray continuation byte; its replacement takes three bytes, more than
  // the limit of 1.
  EXPECT_EQ(*cut, "\xEF\xBF\xBD");
  EXPECT_FALSE(read_log_tail(dir / "missing.log", 10));
}

// Searching backwards from position 0 makes this a prefix test.
TEST(FeedbackContext, NamesThisSystem) { EXPECT_EQ(os_description().rfind("linux ", 0), 0u); }

}  // namespace
}  // namespace vorla
