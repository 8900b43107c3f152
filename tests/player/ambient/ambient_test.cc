// Framing and the margin modes on real libmpv: where the framing goes
// (libmpv's own properties, or the continuation while it is installed) and
// what the command hands the surface's compositor.
#include <gtest/gtest.h>

#include "picture_media.h"
#include "player/ambient/ambient.h"
#include "player/ambient/fade.h"
#include "player/instance_rule.h"
#include "player/records/records_json.h"
#include "player_fixture.h"

namespace vorla::player {
namespace {

using ambient::AmbientControl;
using ambient::MarginMode;
using testing::media;
using testing::picture_media;
using testing::property;

struct AmbientMode : testing::PlayerFixture {
  AmbientControl::Snapshot margins() {
    auto r = with_instance(player, [](PlayerInstance& inst) -> ErrorOr<AmbientControl::Snapshot> {
      return inst.ambient.control->snapshot();
    });
    return r.value_or(AmbientControl::Snapshot{});
  }
  bool installed() {
    auto r = with_instance(player, [](PlayerInstance& inst) -> ErrorOr<bool> { return inst.ambient.continuation_installed; });
    return r.value_or(false);
  }
  // libmpv's own framing, as it reads back.
  std::vector<std::optional<std::string>> libmpv_framing() {
    return {property(player, "panscan"), property(player, "video-zoom"), property(player, "video-pan-x"),
            property(player, "video-pan-y")};
  }
  void load_and_wait(const std::filesystem::path& file) {
    ASSERT_TRUE(load(file.string()));
    // The sizes come first, the pixel aspect with the first decoded picture.
    ASSERT_TRUE(testing::eventually([&] { return property(player, "video-params/par").has_value(); }));
  }
};

using Texts = std::vector<std::optional<std::string>>;

TEST_F(AmbientMode, FramingGoesToLibmpvAndKeepsWhatWasNotGiven) {
  load_and_wait(picture_media().two_colours);
  ASSERT_TRUE(player.set_framing(Framing{.zoom = 1.0}));
  EXPECT_EQ(libmpv_framing(), (Texts{"0.000000", "1.000000", "0.000000", "0.000000"}));
  // Fill beyond 1 is clamped; the zoom given before is set again.
  ASSERT_TRUE(player.set_framing(Framing{.panscan = 2.0}));
  EXPECT_EQ(libmpv_framing(), (Texts{"1.000000", "1.000000", "0.000000", "0.000000"}));
  ASSERT_TRUE(player.set_framing(Framing{.pan_x = -0.25, .pan_y = 0.5}));
  EXPECT_EQ(libmpv_framing(), (Texts{"1.000000", "1.000000", "-0.250000", "0.500000"}));
  ASSERT_TRUE(player.set_framing(Framing{.aspect = "2.35"}));
  EXPECT_EQ(property(player, "video-aspect-override"), "2.350000");
  ASSERT_TRUE(player.set_framing(Framing{.aspect = ""}));
  // "-1", the override off; "no" would read back as 0 (square pixels).
  EXPECT_EQ(property(player, "video-aspect-override"), "-1.000000");
}

TEST_F(AmbientMode, AnEmptyAspectGivesTheFileItsOwnPixelAspectBack) {
  // 720x576 with 16:15 pixels shows 768 wide.
  load_and_wait(picture_media().pal_wide);
  EXPECT_TRUE(testing::eventually([&] { return property(player, "video-params/dw") == "768"; }))
      << property(player, "video-params/dw").value_or("-");
  ASSERT_TRUE(player.set_framing(Framing{.aspect = "2"}));
  EXPECT_TRUE(testing::eventually([&] { return property(player, "video-params/dw") == "1152"; }))
      << property(player, "video-params/dw").value_or("-");
  ASSERT_TRUE(player.set_framing(Framing{.aspect = ""}));
  EXPECT_TRUE(testing::eventually([&] { return property(player, "video-params/dw") == "768"; }))
      << property(player, "video-params/dw").value_or("-");
  EXPECT_EQ(property(player, "video-params/par"), "1.066667");
}

TEST_F(AmbientMode, OnlyAFailureOfTheContinuationItselfGivesBackKeepaspect) {
  load_and_wait(picture_media().two_colours);
  ASSERT_TRUE(player_set_ambient(player, "extend", std::nullopt));
  ASSERT_EQ(property(player, "keepaspect"), "no");
  // libmpv rejecting a user shader (an enhancement: the continuation is no
  // libmpv shader here) leaves the continuation's setting alone.
  testing::LogCapture log;
  ASSERT_TRUE(with_instance(player, [](PlayerInstance& inst) -> ErrorOr<void> {
    TRY(inst.mpv->command({"print-text", "Failed to parse user shader: /tmp/vorla-CAS-0.glsl"}));
    TRY(inst.mpv->command({"print-text", "Failed applying hooks"}));
    return inst.mpv->command({"print-text", "vorla marker"});
  }));
  ASSERT_TRUE(testing::eventually([&] { return log.text().find("vorla marker") != std::string::npos; }))
      << log.text();
  EXPECT_NE(log.text().find("Failed to parse user shader"), std::string::npos) << log.text();
  EXPECT_EQ(property(player, "keepaspect"), "no");
  // The surface that cannot draw the continuation gives the picture its
  // aspect back, once per "extend".
  ASSERT_TRUE(with_instance(player, [](PlayerInstance& inst) -> ErrorOr<void> {
    inst.ambient.control->continuation_failed();
    return {};
  }));
  EXPECT_TRUE(testing::eventually([&] { return property(player, "keepaspect") == "yes"; }));
  ASSERT_TRUE(player_set_ambient(player, "extend", std::nullopt));
  EXPECT_EQ(property(player, "keepaspect"), "no");
  ASSERT_TRUE(with_instance(player, [](PlayerInstance& inst) -> ErrorOr<void> {
    inst.ambient.control->continuation_failed();
    return {};
  }));
  EXPECT_TRUE(testing::eventually([&] { return property(player, "keepaspect") == "yes"; }));
}

TEST_F(AmbientMode, FramingLineObjectAndArrayForms) {
  load_and_wait(picture_media().two_colours);
  struct Case {
    const char* line;
    Texts framing;
  } cases[] = {
      {R"({"zoom": null, "panX": 0.5})", {"0.000000", "0.000000", "0.500000", "0.000000"}},
      {"[null, 1, null, null, null, null]", {"0.000000", "1.000000", "0.500000", "0.000000"}},
      {R"({"panscan": 0.5, "panY": -1})", {"0.500000", "1.000000", "0.500000", "-1.000000"}},
  };
  for (const auto& c : cases) {
    auto framing = read_framing_text(c.line);
    ASSERT_TRUE(framing) << c.line;
    ASSERT_TRUE(player.set_framing(*framing)) << c.line;
    EXPECT_EQ(libmpv_framing(), c.framing) << c.line;
  }
  EXPECT_EQ(read_framing_text("[null, 1]").error(), "invalid length 2, expected struct Framing with 6 elements");
}

TEST_F(AmbientMode, ExtendMovesTheFramingIntoTheContinuationAndOffMovesItBack) {
  load_and_wait(picture_media().two_colours);
  ASSERT_TRUE(player.set_framing(Framing{.zoom = 1.0, .pan_x = 0.25}));
  testing::LogCapture log;
  ASSERT_TRUE(player_set_ambient(player, "extend", std::nullopt));
  EXPECT_NE(log.text().find("ambient: extend par 1.0000 (video 320x180)"), std::string::npos) << log.text();
  EXPECT_TRUE(installed());
  EXPECT_EQ(property(player, "keepaspect"), "no");
  EXPECT_EQ(libmpv_framing(), (Texts{"0.000000", "0.000000", "0.000000", "0.000000"}));
  auto m = margins();
  EXPECT_EQ(m.mode, MarginMode::Continuation);
  EXPECT_DOUBLE_EQ(m.params.zoom, 1.0);
  EXPECT_DOUBLE_EQ(m.params.panx, 0.25);
  EXPECT_DOUBLE_EQ(m.params.dim, 1.0);

  // While installed, framing reaches the continuation (zoom clamped to 4)
  // and libmpv's own framing stays at 0.
  ASSERT_TRUE(player.set_framing(Framing{.zoom = 6.0, .panscan = 0.5}));
  m = margins();
  EXPECT_DOUBLE_EQ(m.params.zoom, 4.0);
  EXPECT_DOUBLE_EQ(m.params.fill, 0.5);
  EXPECT_EQ(libmpv_framing(), (Texts{"0.000000", "0.000000", "0.000000", "0.000000"}));

  // A second extend only refreshes.
  ASSERT_TRUE(player_set_ambient(player, "extend", std::nullopt));
  EXPECT_EQ(margins().mode, MarginMode::Continuation);

  ASSERT_TRUE(player_set_ambient(player, "off", std::nullopt));
  EXPECT_FALSE(installed());
  EXPECT_EQ(margins().mode, MarginMode::Colour);
  EXPECT_EQ(property(player, "keepaspect"), "yes");
  // Not clamped by the continuation any more: libmpv gets zoom 6.
  EXPECT_EQ(libmpv_framing(), (Texts{"0.500000", "6.000000", "0.250000", "0.000000"}));
}

TEST_F(AmbientMode, ParOfTheVideoOrOneWithoutVideo) {
  struct Case {
    std::filesystem::path file;
    bool video;
    const char* line;
    double par;
  } cases[] = {
      {picture_media().anamorphic, true, "ambient: extend par 1.3333 (video 640x360)", 4.0 / 3.0},
      {media().speech_wav, false, "ambient: extend par 1.0000 (video x)", 1.0},
  };
  for (const auto& c : cases) {
    if (c.video) {
      load_and_wait(c.file);
    } else {
      host->clear_events();
      ASSERT_TRUE(load(c.file.string()));
      ASSERT_TRUE(status_reached("playing"));
      ASSERT_TRUE(testing::eventually([&] { return !property(player, "video-params/w"); }));
    }
    testing::LogCapture log;
    ASSERT_TRUE(player_set_ambient(player, "extend", std::nullopt)) << c.file;
    EXPECT_NE(log.text().find(c.line), std::string::npos) << log.text();
    EXPECT_NEAR(margins().params.par, c.par, 1e-6);
    ASSERT_TRUE(player_set_ambient(player, "off", std::nullopt));
  }
}

TEST_F(AmbientMode, BlurRadiusIsClampedAndModesOtherThanBlurAreColour) {
  load_and_wait(picture_media().two_colours);
  struct Case {
    const char* mode;
    std::optional<double> radius;
    MarginMode expected;
    double radius_after;
  } cases[] = {
      {"blur", 2, MarginMode::Blur, 4},           {"blur", 1000, MarginMode::Blur, 512},
      {"blur", 37.5, MarginMode::Blur, 37.5},     {"blur", std::nullopt, MarginMode::Blur, 37.5},
      {"off", 100, MarginMode::Colour, 100},      {"anything", std::nullopt, MarginMode::Colour, 100},
      {"Blur", std::nullopt, MarginMode::Colour, 100},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(player_set_ambient(player, c.mode, c.radius)) << c.mode;
    EXPECT_EQ(margins().mode, c.expected) << c.mode;
    EXPECT_EQ(margins().blur_radius, c.radius_after) << c.mode;
    EXPECT_EQ(property(player, "keepaspect"), "yes") << c.mode;
  }
  // The radius is not taken while extending.
  ASSERT_TRUE(player_set_ambient(player, "extend", 8));
  ASSERT_TRUE(player_set_ambient(player, "blur", std::nullopt));
  EXPECT_EQ(margins().blur_radius, 100);
}

TEST_F(AmbientMode, FramingAndModesPersistAcrossLoads) {
  load_and_wait(picture_media().two_colours);
  ASSERT_TRUE(player.set_framing(Framing{.zoom = 0.5}));
  ASSERT_TRUE(player_set_ambient(player, "extend", std::nullopt));
  EXPECT_DOUBLE_EQ(margins().params.par, 1.0);
  load_and_wait(picture_media().anamorphic);
  EXPECT_TRUE(installed());
  EXPECT_DOUBLE_EQ(margins().params.zoom, 0.5);
  EXPECT_EQ(property(player, "keepaspect"), "no");
  // The new file's pixel aspect reaches the continuation without a command.
  EXPECT_TRUE(testing::eventually([&] { return std::abs(margins().params.par - 4.0 / 3.0) < 1e-6; }))
      << margins().params.par;
  // An aspect override changes it too.
  ASSERT_TRUE(player.set_framing(Framing{.aspect = "2"}));
  EXPECT_TRUE(testing::eventually([&] { return std::abs(margins().params.par - 1.125) < 1e-6; }))
      << margins().params.par;
}

// A command and the event thread both write the continuation's pixel aspect
// (the override, and the new aspect once libmpv has applied it): whichever
// way the two interleave, the aspect that stays is the last one shown.
TEST_F(AmbientMode, EachAspectOverrideEndsAtThePixelAspectItShows) {
  load_and_wait(picture_media().anamorphic);
  ASSERT_TRUE(player_set_ambient(player, "extend", std::nullopt));
  // 640x360 shown at 2:1 is 720 wide, at 3:2 540 wide.
  const std::pair<const char*, double> overrides[] = {{"2", 720.0 / 640}, {"1.5", 540.0 / 640}};
  for (int round = 0; round < 15; ++round) {
    for (const auto& [aspect, par] : overrides) {
      ASSERT_TRUE(player.set_framing(Framing{.aspect = aspect}));
      ASSERT_TRUE(testing::eventually([&] { return std::abs(margins().params.par - par) < 1e-6; }))
          << "round " << round << ", aspect " << aspect << ": " << margins().params.par;
    }
  }
}

}  // namespace
}  // namespace vorla::player
