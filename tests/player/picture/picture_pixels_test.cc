// The margins as the surface shows them: real libmpv renders a video whose
// left half is red and right half blue into a headless surface twice as
// wide as the picture; the render thread's compositor draws the margins.
#include <gtest/gtest.h>

#include "picture_media.h"
#include "player_fixture.h"

namespace vorla::player {
namespace {

using testing::picture_media;

struct Rgb {
  int r, g, b;
};

struct MarginPixels : testing::PlayerFixture {
  void SetUp() override {
    PlayerFixture::SetUp();
    parent.width = 640;
    parent.height = 180;
  }
  Rgb at(const weft::VideoFrame& f, int x, int y) {
    const std::uint8_t* p = f.pixels.data() + std::size_t(y) * f.stride + std::size_t(x) * 4;
    return {p[2], p[1], p[0]};
  }
  void play() {
    ASSERT_TRUE(load(picture_media().two_colours.string()));
    ASSERT_TRUE(status_reached("playing"));
  }
  static bool red(Rgb c) { return c.r > 180 && c.g < 60 && c.b < 60; }
  static bool blue(Rgb c) { return c.b > 180 && c.r < 60 && c.g < 60; }
  static bool black(Rgb c) { return c.r < 12 && c.g < 12 && c.b < 12; }
};

TEST_F(MarginPixels, ColourModeLeavesBlackBarsBesideThePicture) {
  play();
  auto f = frame_where([&](const weft::VideoFrame& f) { return red(at(f, 200, 90)) && blue(at(f, 440, 90)); });
  ASSERT_TRUE(f);
  for (int x : {5, 100, 155, 485, 540, 635}) EXPECT_TRUE(black(at(*f, x, 90))) << x;
}

TEST_F(MarginPixels, ExtendContinuesEachEdgeDarkerAndFadingOutward) {
  play();
  ASSERT_TRUE(player_set_ambient(player, "extend", std::nullopt));
  auto f = frame_where([&](const weft::VideoFrame& f) { return at(f, 150, 90).r > 100; });
  ASSERT_TRUE(f);
  // The picture in the middle, untouched.
  EXPECT_TRUE(red(at(*f, 200, 90)));
  EXPECT_TRUE(blue(at(*f, 440, 90)));
  // Each margin is the colour of its edge, darker than the picture, and
  // darker again further out.
  struct Side {
    int near, mid, far;
    int Rgb::*channel;
  } sides[] = {{155, 80, 10, &Rgb::r}, {484, 560, 630, &Rgb::b}};
  for (const auto& s : sides) {
    Rgb inside = at(*f, s.near < 320 ? 200 : 440, 90);
    Rgb near = at(*f, s.near, 90), mid = at(*f, s.mid, 90), far = at(*f, s.far, 90);
    for (Rgb c : {near, mid}) {
      int main = c.*s.channel;
      EXPECT_GT(main, 3 * (c.r + c.g + c.b - main) / 2 + 8) << s.near << ": hue of the edge";
    }
    EXPECT_LT(near.*s.channel, inside.*s.channel - 10) << s.near;
    EXPECT_GT(near.*s.channel, mid.*s.channel + 20) << s.near;
    EXPECT_GT(mid.*s.channel, far.*s.channel) << s.near;
    EXPECT_LT(far.*s.channel, 30) << s.near;
  }
}

TEST_F(MarginPixels, ExtendRendersThePictureAtItsSizeOnScreenAsColourModeDoes) {
  // The 320x180 picture shown at 640x360 in the middle of a 1280x360 surface.
  parent.width = 1280;
  parent.height = 360;
  play();
  auto colour = frame_where([&](const weft::VideoFrame& f) { return red(at(f, 330, 180)) && blue(at(f, 950, 180)); });
  ASSERT_TRUE(colour);
  ASSERT_TRUE(player_set_ambient(player, "extend", std::nullopt));
  auto f = frame_where([&](const weft::VideoFrame& f) { return at(f, 300, 180).r > 100; });
  ASSERT_TRUE(f);
  // libmpv rendered the picture itself at that size (its scaler, its
  // subtitles at screen size), not at the source's.
  auto osd = testing::property(player, "osd-dimensions").value_or("");
  EXPECT_NE(osd.find("\"w\":640,"), std::string::npos) << osd;
  EXPECT_NE(osd.find("\"h\":360,"), std::string::npos) << osd;
  // Pixel for pixel what colour mode shows inside the picture.
  int worst = 0, worst_x = 0;
  for (int y : {2, 180, 357}) {
    for (int x = 320; x < 960; ++x) {
      Rgb a = at(*f, x, y), b = at(*colour, x, y);
      int d = std::max({std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)});
      if (d > worst) worst = d, worst_x = x;
    }
  }
  EXPECT_LE(worst, 6) << "at x " << worst_x;
  EXPECT_TRUE(red(at(*f, 321, 180)));
  EXPECT_TRUE(blue(at(*f, 958, 180)));
  EXPECT_FALSE(black(at(*f, 318, 180)));
}

TEST_F(MarginPixels, BlurModeCarriesThePictureColoursIntoTheBars) {
  play();
  ASSERT_TRUE(player_set_ambient(player, "blur", 16));
  auto f = frame_where([&](const weft::VideoFrame& f) { return at(f, 20, 90).r > 60 && at(f, 620, 90).b > 60; });
  ASSERT_TRUE(f);
  Rgb left = at(*f, 20, 90), right = at(*f, 620, 90);
  EXPECT_GT(left.r, left.b + 40);
  EXPECT_GT(right.b, right.r + 40);
  EXPECT_TRUE(red(at(*f, 200, 90)));
  EXPECT_TRUE(blue(at(*f, 440, 90)));
}

TEST_F(MarginPixels, APausedPictureIsDrawnAgainWhenTheModeChanges) {
  play();
  ASSERT_TRUE(player.pause());
  ASSERT_TRUE(frame_where([&](const weft::VideoFrame& f) { return red(at(f, 200, 90)); }));
  ASSERT_TRUE(player_set_ambient(player, "extend", std::nullopt));
  EXPECT_TRUE(frame_where([&](const weft::VideoFrame& f) { return at(f, 150, 90).r > 100; }));
  ASSERT_TRUE(player_set_ambient(player, "off", std::nullopt));
  auto f = frame_where([&](const weft::VideoFrame& f) { return black(at(f, 150, 90)); });
  ASSERT_TRUE(f);
  EXPECT_TRUE(black(at(*f, 150, 90)));
  EXPECT_TRUE(red(at(*f, 200, 90)));
}

}  // namespace
}  // namespace vorla::player
