// Play after a file has ended on real libmpv: it starts over from the
// beginning, unless a seek was asked since the end; then it plays from
// where that seek went. libmpv carries a seek out after its command has
// returned, so play comes while the end still stands: each case runs
// several rounds.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "player_fixture.h"

namespace vorla::player {
namespace {

using testing::media;

struct AfterEndCase {
  const char* name;
  std::optional<double> seek;  // none: play alone
  const char* mode;
  double from, to;  // where playback goes on, in seconds of the 30 s file
  bool stays_at_end;
};

class PlayAfterEnd : public testing::PlayerFixture, public ::testing::WithParamInterface<AfterEndCase> {
 protected:
  double time_pos() {
    auto v = testing::property(player, "time-pos");
    return v ? std::stod(*v) : -1;
  }
  // libmpv holds the file at its end (keep-open).
  bool at_the_end() {
    return testing::eventually([&] {
      return testing::property(player, "eof-reached") == "yes" && testing::property(player, "seeking") == "no";
    }, 30);
  }
};

TEST_P(PlayAfterEnd, PlaysFromWhereTheLastSeekWent) {
  const AfterEndCase& c = GetParam();
  ASSERT_TRUE(load(media().long_av.string(), 28.5));
  for (int round = 0; round < 5; ++round) {
    ASSERT_TRUE(at_the_end()) << "round " << round;
    if (c.seek) {
      ASSERT_TRUE(player.seek(*c.seek, std::string(c.mode)));
    }
    ASSERT_TRUE(player.play());
    if (c.stays_at_end) {
      // A rewound file plays on from 0:00: that shows within moments. The
      // seek itself lands at the end again.
      EXPECT_FALSE(testing::eventually([&] { return time_pos() < c.from; }, 1.5))
          << "round " << round << ": at " << time_pos();
      EXPECT_LT(time_pos(), c.to) << "round " << round;
    } else {
      // The first position once libmpv has left the end and settled.
      ASSERT_TRUE(testing::eventually([&] {
        return testing::property(player, "eof-reached") == "no" && testing::property(player, "seeking") == "no";
      })) << "round " << round;
      double at = time_pos();
      EXPECT_GE(at, c.from) << "round " << round;
      EXPECT_LT(at, c.to) << "round " << round;
      EXPECT_EQ(testing::property(player, "pause"), "no") << "round " << round;
      // Back to the end for the next round: a seek before the end does
      // not count as one after it.
      ASSERT_TRUE(player.seek(29));
    }
  }
  // After a seek that stayed at the end, the next play rewinds.
  if (c.stays_at_end) {
    ASSERT_TRUE(player.play());
    ASSERT_TRUE(testing::eventually([&] {
      return testing::property(player, "eof-reached") == "no" && testing::property(player, "seeking") == "no";
    }));
    EXPECT_LT(time_pos(), 2.5);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PlayAfterEnd,
    ::testing::Values(AfterEndCase{"PlayAloneRewinds", std::nullopt, "", 0, 2.5, false},
                      AfterEndCase{"SeekToFive", 5.0, "absolute", 4.5, 7.5, false},
                      AfterEndCase{"SeekBackFive", -5.0, "relative", 24, 27, false},
                      AfterEndCase{"SeekForwardFiveStaysAtTheEnd", 5.0, "relative", 29, 31, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vorla::player
