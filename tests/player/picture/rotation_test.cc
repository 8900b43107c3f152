// Video with a rotation tag on real libmpv: the host survives it on the
// software surface and shows it upright and undistorted in every margin
// mode. The picture is 640x480 stored in four coloured quadrants; shown
// upright it is 480x640, green | yellow above red | blue.
#include <gtest/gtest.h>

#include "picture_media.h"
#include "player/instance_rule.h"
#include "player/picture/rotation.h"
#include "player_fixture.h"

namespace vorla::player {
namespace {

using testing::picture_media;
using testing::property;

struct Rgb {
  int r, g, b;
};

enum class Hue { Red, Green, Blue, Yellow, Black, Other };

Hue hue(Rgb c) {
  if (c.r < 16 && c.g < 16 && c.b < 16) return Hue::Black;
  if (c.r > 170 && c.g < 90 && c.b < 90) return Hue::Red;
  if (c.g > 170 && c.r < 110 && c.b < 90) return Hue::Green;
  if (c.b > 170 && c.r < 90 && c.g < 90) return Hue::Blue;
  if (c.r > 170 && c.g > 170 && c.b < 90) return Hue::Yellow;
  return Hue::Other;
}

const char* name(Hue h) {
  static const char* names[] = {"red", "green", "blue", "yellow", "black", "other"};
  return names[int(h)];
}

struct Rotated : testing::PlayerFixture {
  void SetUp() override {
    PlayerFixture::SetUp();
    picture_media();
    // Square: the upright picture (3:4) fills the height, x 80..560.
    parent.width = 640;
    parent.height = 640;
  }
  static Rgb at(const weft::VideoFrame& f, int x, int y) {
    const std::uint8_t* p = f.pixels.data() + std::size_t(y) * f.stride + std::size_t(x) * 4;
    return {p[2], p[1], p[0]};
  }
  // The four quadrants of the upright picture, at their centres.
  static bool upright(const weft::VideoFrame& f) {
    return hue(at(f, 200, 160)) == Hue::Green && hue(at(f, 440, 160)) == Hue::Yellow &&
           hue(at(f, 200, 480)) == Hue::Red && hue(at(f, 440, 480)) == Hue::Blue;
  }
  static std::string describe(const weft::VideoFrame& f) {
    std::string out;
    for (auto [x, y] : {std::pair{200, 160}, {440, 160}, {200, 480}, {440, 480}, {20, 160}, {620, 480}}) {
      Rgb c = at(f, x, y);
      out += std::to_string(x) + "," + std::to_string(y) + "=" + name(hue(c)) + "(" + std::to_string(c.r) + " " +
             std::to_string(c.g) + " " + std::to_string(c.b) + ") ";
    }
    return out;
  }
  void play_rotated() {
    ASSERT_TRUE(load(picture_media().rotated.string()));
    ASSERT_TRUE(status_reached("playing"));
  }
};

TEST_F(Rotated, PlaysUprightAndUndistortedInColourBlurAndExtendMode) {
  play_rotated();
  // libmpv's picture after the filters is the upright size.
  EXPECT_TRUE(testing::eventually([&] {
    return property(player, "video-out-params/w") == "480" && property(player, "video-out-params/h") == "640";
  })) << property(player, "video-out-params/w").value_or("-") << "x"
      << property(player, "video-out-params/h").value_or("-");

  // Colour: the picture at x 80..560 with black bars; its edges where a
  // 3:4 picture's edges belong.
  auto f = frame_where(upright);
  ASSERT_TRUE(f && upright(*f)) << (f ? describe(*f) : "no frame");
  for (int x : {10, 70, 570, 630}) EXPECT_EQ(hue(at(*f, x, 320)), Hue::Black) << x;
  EXPECT_EQ(hue(at(*f, 86, 160)), Hue::Green);
  EXPECT_EQ(hue(at(*f, 554, 160)), Hue::Yellow);
  EXPECT_EQ(hue(at(*f, 200, 6)), Hue::Green);
  EXPECT_EQ(hue(at(*f, 440, 634)), Hue::Blue);
  // The quadrant borders in the middle of each side.
  EXPECT_EQ(hue(at(*f, 310, 160)), Hue::Green);
  EXPECT_EQ(hue(at(*f, 330, 160)), Hue::Yellow);
  EXPECT_EQ(hue(at(*f, 200, 310)), Hue::Green);
  EXPECT_EQ(hue(at(*f, 200, 330)), Hue::Red);

  // Blur: the same picture, the bars carry its colours.
  ASSERT_TRUE(player_set_ambient(player, "blur", 16));
  f = frame_where([](const weft::VideoFrame& f) { return upright(f) && at(f, 20, 160).g > 60; });
  ASSERT_TRUE(f && upright(*f)) << describe(*f);
  Rgb left_top = at(*f, 20, 160), right_bottom = at(*f, 620, 480);
  EXPECT_GT(left_top.g, left_top.r + 30) << describe(*f);
  EXPECT_GT(right_bottom.b, right_bottom.r + 30) << describe(*f);

  // Extend: the picture in the middle, each margin continuing its edge.
  ASSERT_TRUE(player_set_ambient(player, "extend", std::nullopt));
  f = frame_where([](const weft::VideoFrame& f) { return upright(f) && at(f, 70, 160).g > 60; });
  ASSERT_TRUE(f && upright(*f)) << describe(*f);
  EXPECT_EQ(hue(at(*f, 86, 160)), Hue::Green) << describe(*f);
  EXPECT_EQ(hue(at(*f, 554, 480)), Hue::Blue) << describe(*f);
  struct Margin {
    int x, y;
    int Rgb::*own;
  } margins[] = {{70, 160, &Rgb::g}, {70, 480, &Rgb::r}, {570, 480, &Rgb::b}};
  for (const auto& m : margins) {
    Rgb c = at(*f, m.x, m.y);
    int own = c.*m.own;
    EXPECT_GT(own, (c.r + c.g + c.b - own) + 20) << m.x << "," << m.y << " " << describe(*f);
  }
  Rgb yellowish = at(*f, 570, 160);
  EXPECT_GT(std::min(yellowish.r, yellowish.g), yellowish.b + 40) << describe(*f);
}

TEST_F(Rotated, TheFilterFollowsEachFileAndStaysAheadOfTheCrop) {
  play_rotated();
  ASSERT_TRUE(frame_where(upright));
  auto vf = property(player, "vf").value_or("");
  EXPECT_TRUE(vf.starts_with("@vlrot:")) << vf;
  // A crop works on the upright picture: its 240x320 top left is green.
  ASSERT_TRUE(player.set_framing(Framing{.crop = "240x320+0+0"}));
  vf = property(player, "vf").value_or("");
  EXPECT_TRUE(vf.starts_with("@vlrot:")) << vf;
  EXPECT_NE(vf.find("@vlcrop:"), std::string::npos) << vf;
  auto f = frame_where([](const weft::VideoFrame& f) {
    return hue(at(f, 320, 40)) == Hue::Green && hue(at(f, 320, 600)) == Hue::Green;
  });
  ASSERT_TRUE(f);
  EXPECT_EQ(hue(at(*f, 320, 320)), Hue::Green);
  ASSERT_TRUE(player.set_framing(Framing{.crop = ""}));

  // A file without rotation loses the filter.
  ASSERT_TRUE(load(picture_media().two_colours.string()));
  EXPECT_TRUE(testing::eventually([&] { return property(player, "video-out-params/w") == "320"; }));
  EXPECT_EQ(property(player, "vf").value_or("").find("@vlrot"), std::string::npos)
      << property(player, "vf").value_or("");
  EXPECT_EQ(property(player, "video-rotate"), "no");
}

TEST(Rotation, QuarterTurnsAndTheirFilters) {
  EXPECT_EQ(quarter_turn(0), 0);
  EXPECT_EQ(quarter_turn(90), 90);
  EXPECT_EQ(quarter_turn(-90), 270);
  EXPECT_EQ(quarter_turn(450), 90);
  EXPECT_EQ(quarter_turn(181), 180);
  EXPECT_EQ(quarter_turn(314), 270);
  EXPECT_EQ(quarter_turn(316), 0);
  EXPECT_EQ(quarter_turn(std::nan("")), 0);
  EXPECT_EQ(rotation_filter(0), std::nullopt);
  EXPECT_EQ(rotation_filter(90), "@vlrot:lavfi=[transpose=clock]");
  EXPECT_EQ(rotation_filter(180), "@vlrot:lavfi=[hflip,vflip]");
  EXPECT_EQ(rotation_filter(270), "@vlrot:lavfi=[transpose=cclock]");
  EXPECT_EQ(rotated_size(640, 480, 90), (std::pair{480.0, 640.0}));
  EXPECT_EQ(rotated_size(640, 480, 180), (std::pair{640.0, 480.0}));
}

TEST(Rotation, TheVideoTrackThatPlaysDecides) {
  auto list = nlohmann::json::parse(R"([
    {"id": 1, "type": "audio", "selected": true, "demux-rotation": 90},
    {"id": 1, "type": "video", "demux-rotation": 180},
    {"id": 2, "type": "video", "default": true, "demux-rotation": 270},
    {"id": 3, "type": "video"}
  ])");
  EXPECT_EQ(track_list_rotation(list), 270);  // before the selection: the default one
  list[3]["selected"] = true;
  EXPECT_EQ(track_list_rotation(list), 0);
  list[3]["selected"] = false;
  list[2]["default"] = false;
  EXPECT_EQ(track_list_rotation(list), 180);  // the first
  EXPECT_EQ(track_list_rotation(nlohmann::json::array()), 0);
  EXPECT_EQ(track_list_rotation(nlohmann::json()), 0);
}

}  // namespace
}  // namespace vorla::player
