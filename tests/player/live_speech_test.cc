/*
 * Plays real audio and checks the speech spans that reach the host as events, then how
 * VORLA_SPEECH decides whether the player's audio filter is there. Each test sets or clears the
 * variable before load(), since the filter is looked up only once the load has returned.
 */
#include <gtest/gtest.h>

#include "player_fixture.h"

namespace vorla::player {
namespace {

using nlohmann::json;
using testing::media;
using testing::property;
using Fixture = testing::PlayerFixture;

// Joins the spans of all events in order of arrival; events without a "speech" key are skipped.
std::vector<std::pair<double, double>> spans(const std::vector<json>& events) {
  std::vector<std::pair<double, double>> out;
  for (const auto& e : events) {
    if (!e.contains("speech")) continue;
    for (const auto& s : e["speech"]) out.emplace_back(s[0].get<double>(), s[1].get<double>());
  }
  return out;
}

TEST_F(Fixture, LiveSpeechSpansFromRealAudio) {
  ::unsetenv("VORLA_SPEECH");
  ASSERT_TRUE(load(media().speech_wav.string()));
  // Must hold before s[0] and s[1] are read: on a timeout the assertion leaves the test.
  ASSERT_TRUE(testing::eventually([&] { return spans(host->events()).size() >= 2; }, 30));
  auto s = spans(host->events());
  // Tones at 1-3 s and 5-7 s.
  EXPECT_NEAR(s[0].first, 1.0, 0.1);
  EXPECT_NEAR(s[0].second, 3.0, 0.1);
  EXPECT_NEAR(s[1].first, 5.0, 0.1);
  EXPECT_NEAR(s[1].second, 7.0, 0.1);
}

TEST_F(Fixture, SpeechDetectionCanBeSwitchedOff) {
  ::setenv("VORLA_SPEECH", "0", 1);
  ASSERT_TRUE(load(media().short_av.string()));
  ::unsetenv("VORLA_SPEECH");
  EXPECT_EQ(property(player, "af"), "");
}

TEST_F(Fixture, SpeechDetectionIsOnUnlessExactlyZero) {
  ::setenv("VORLA_SPEECH", "00", 1);
  ASSERT_TRUE(load(media().short_av.string()));
  ::unsetenv("VORLA_SPEECH");
  EXPECT_NE(property(player, "af").value_or("").find("vlvad"), std::string::npos);
}

}  // namespace
}  // namespace vorla::player
