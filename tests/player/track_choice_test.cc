// Track choices on real libmpv, with a file of two sound and two subtitle
// tracks: a choice holds for its own file only, and the state record shows
// what libmpv selected.
#include <gtest/gtest.h>

#include "player/instance_rule.h"
#include "player/mpv/strf.h"
#include "player_fixture.h"

namespace vorla::player {
namespace {

using nlohmann::json;
using testing::property;
using Fixture = testing::PlayerFixture;

// "v1 a2 s1": the selected tracks of a track list, record or libmpv's.
std::string selection(const json& tracks) {
  std::string out;
  for (const auto& t : tracks) {
    if (t.value("selected", false)) out += strf("{}{} ", t["type"].get<std::string>().substr(0, 1), t["id"].get<int>());
  }
  return out;
}

std::string libmpv_selection(Player& player) {
  auto list = property(player, "track-list");
  return list ? selection(json::parse(*list)) : "none";
}

// Waits for a record whose tracks are the file's five with this selection.
bool tracks_reached(testing::HeadlessHost& host, const std::string& wanted) {
  return host.wait_for([&](const json& e) {
    return e.contains("tracks") && e["tracks"].size() == 5 && selection(e["tracks"]) == wanted;
  }, 30);
}

TEST_F(Fixture, TrackChoicesHoldForTheirOwnFileOnly) {
  const auto file = testing::media().multi_track.string();
  ASSERT_TRUE(load(file));
  ASSERT_TRUE(tracks_reached(*host, "v1 a1 s1 ")) << host->merged().dump();
  ASSERT_TRUE(player_select_track(player, "sub", std::nullopt));
  ASSERT_TRUE(player_select_track(player, "audio", 2));
  ASSERT_TRUE(tracks_reached(*host, "v1 a2 ")) << host->merged().dump();
  host->clear_events();
  ASSERT_TRUE(load(file));
  ASSERT_TRUE(status_reached("playing"));
  EXPECT_TRUE(tracks_reached(*host, "v1 a1 s1 ")) << host->merged().dump();
  EXPECT_EQ(libmpv_selection(player), "v1 a1 s1 ");
}

// Without a sound device libmpv gives a chosen sound track up as soon as
// its output fails to open ("aid" turns "no"): the record follows it.
TEST_F(Fixture, TheRecordFollowsASoundTrackThatCannotPlay) {
  ASSERT_TRUE(load(testing::media().blip.string()));
  ASSERT_TRUE(with_instance(player, [](PlayerInstance& i) -> ErrorOr<void> {
    TRY(i.mpv->set_property("ao", "alsa"));
    return i.mpv->set_property("audio-device", "alsa/vorla-no-such-device");
  }));
  host->clear_events();
  ASSERT_TRUE(load(testing::media().multi_track.string()));
  ASSERT_TRUE(status_reached("playing"));
  ASSERT_TRUE(player_select_track(player, "audio", 2));
  ASSERT_TRUE(testing::eventually([&] { return property(player, "aid") == "no"; }));
  EXPECT_TRUE(testing::eventually([&] {
    auto tracks = host->merged()["tracks"];
    return tracks.size() == 5 && selection(tracks) == libmpv_selection(player);
  })) << host->merged()["tracks"].dump() << " libmpv: " << libmpv_selection(player);
  EXPECT_EQ(selection(host->merged()["tracks"]), "v1 s1 ");
}

}  // namespace
}  // namespace vorla::player
