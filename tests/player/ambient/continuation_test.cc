// Pixel tests of the continuation: what the window shows around a picture.
#include <gtest/gtest.h>

#include <cstring>

#include "player/ambient/compositor.h"
#include "player/ambient/continuation.h"
#include "player/ambient/geometry.h"
#include "test_image.h"

namespace vorla::ambient {
namespace {

using testing::Bgr;
using testing::TestImage;

constexpr Bgr kRed{0, 0, 200};
constexpr Bgr kBlue{200, 0, 0};

// A 640x360 picture, left half red, right half blue, with a non-zero
// filler byte so an exact copy is told apart from a recomputed pixel.
TestImage two_colour_picture() {
  TestImage pic(640, 360, /*pad=*/16);
  for (int y = 0; y < 360; ++y)
    for (int x = 0; x < 640; ++x) pic.set(x, y, x < 320 ? kRed : kBlue, 7);
  return pic;
}

class ContinuationPixels : public ::testing::Test {
 protected:
  AmbientCompositor compositor{2};
  TestImage picture = two_colour_picture();
};

// 1280x360 output: the canvas equals the output, k is 1 and the picture
// sits at x 320..959. reach 0.5 makes the fade end 180 pixels out.
TEST_F(ContinuationPixels, MarginsContinueEachEdgeDarkerAndFadeToBlack) {
  TestImage out(1280, 360);
  ContinuationParams p;
  p.reach = 0.5;
  ASSERT_TRUE(compositor.compose_continuation(picture.view(), out.mut(), p));

  for (int y : {0, 90, 179, 359}) {
    SCOPED_TRACE(y);
    // The picture itself, byte for byte, filler included.
    for (int x = 0; x < 640; ++x)
      ASSERT_EQ(0, std::memcmp(out.at(320 + x, y), picture.at(x, y), 4)) << x;

    struct Side {
      int edge, step;
      Bgr colour;
    } sides[] = {{319, -1, kRed}, {960, +1, kBlue}};
    for (const Side& s : sides) {
      // Next to the edge: a darker shade of the edge's colour.
      Bgr first = out.bgr(s.edge, y);
      EXPECT_GT(first.sum(), 150);
      EXPECT_LT(first.sum(), s.colour.sum());
      if (s.colour == kRed) {
        EXPECT_GT(first.r, 20 * (first.b + 1));
      } else {
        EXPECT_GT(first.b, 20 * (first.r + 1));
      }
      EXPECT_EQ(first.g, 0);
      // Darker and darker outward, black from reach on.
      int previous = first.sum();
      for (int d = 1; d < 320; ++d) {
        Bgr c = out.bgr(s.edge + s.step * d, y);
        // Rounding each channel may add up to 2.
        ASSERT_LE(c.sum(), previous + 2) << "distance " << d;
        previous = c.sum();
        if (d >= 180) {
          ASSERT_EQ(c, (Bgr{0, 0, 0})) << "distance " << d;
        }
      }
      EXPECT_EQ(out.at(s.edge + s.step * 200, y)[3], 255);  // opaque
    }
  }
}

TEST_F(ContinuationPixels, DimScalesTheMarginsOnly) {
  TestImage bright(1280, 360), dimmed(1280, 360);
  ContinuationParams p;
  ASSERT_TRUE(compositor.compose_continuation(picture.view(), bright.mut(), p));
  p.dim = 0.3;
  ASSERT_TRUE(compositor.compose_continuation(picture.view(), dimmed.mut(), p));
  for (int x : {0, 100, 250, 319, 960, 1100}) {
    Bgr b = bright.bgr(x, 100), d = dimmed.bgr(x, 100);
    EXPECT_NEAR(d.sum(), b.sum() * 0.3, 3) << x;
  }
  EXPECT_EQ(0, std::memcmp(dimmed.at(320, 100), picture.at(0, 100), 4));
}

TEST_F(ContinuationPixels, FillOneCoversTheWindowWithThePicture) {
  TestImage out(1280, 360);
  ContinuationParams p;
  p.fill = 1.0;
  ASSERT_TRUE(compositor.compose_continuation(picture.view(), out.mut(), p));
  // Scaled by 2 about the centre: the left quarter of the window is the
  // red half, no margin anywhere.
  for (int y : {0, 180, 359}) {
    EXPECT_EQ(out.bgr(0, y), kRed);
    EXPECT_EQ(out.bgr(630, y), kRed);
    EXPECT_EQ(out.bgr(650, y), kBlue);
    EXPECT_EQ(out.bgr(1279, y), kBlue);
  }
}

TEST_F(ContinuationPixels, PanMovesThePictureAndZoomOutAddsMarginsAllAround) {
  TestImage out(1280, 360);
  ContinuationParams p;
  p.panx = -0.25;  // 160 pixels to the left, still whole texels
  ASSERT_TRUE(compositor.compose_continuation(picture.view(), out.mut(), p));
  EXPECT_EQ(0, std::memcmp(out.at(160, 50), picture.at(0, 50), 4));
  EXPECT_EQ(0, std::memcmp(out.at(799, 50), picture.at(639, 50), 4));

  p = ContinuationParams{};
  p.zoom = -1;  // 320x180 at 480,90: margins above and below too
  ASSERT_TRUE(compositor.compose_continuation(picture.view(), out.mut(), p));
  EXPECT_EQ(out.bgr(560, 180), kRed);
  EXPECT_EQ(out.bgr(720, 180), kBlue);
  Bgr above = out.bgr(560, 60), corner = out.bgr(400, 50);
  EXPECT_GT(above.r, 0);
  EXPECT_LT(above.r, kRed.r);
  EXPECT_LE(corner.sum(), above.sum());
  EXPECT_GT(corner.r, corner.b);
}

// A 1280x720 picture in a 2560x1080 window: the 1707x720 canvas is
// stretched by 1.5, so the picture is resampled and lies at 319.5..2239.5.
TEST_F(ContinuationPixels, SmallerPictureIsScaledWithTheCanvas) {
  TestImage pic(1280, 720);
  pic.fill_rect(0, 0, 1280, 720, Bgr{30, 60, 90});
  TestImage out(2560, 1080);
  ASSERT_TRUE(compositor.compose_continuation(pic.view(), out.mut(), ContinuationParams{}));
  EXPECT_EQ(out.bgr(321, 0), (Bgr{30, 60, 90}));
  EXPECT_EQ(out.bgr(2238, 1079), (Bgr{30, 60, 90}));
  Bgr margin = out.bgr(300, 500);
  EXPECT_LT(margin.sum(), 180);
  EXPECT_GT(margin.sum(), 90);
}

// Right beside the edge the margin is the picture mirrored (sharp), so a
// ramp that brightens into the picture brightens out of it too.
TEST_F(ContinuationPixels, NextToTheEdgeThePictureIsMirrored) {
  TestImage pic(640, 360);
  pic.fill_rect(0, 0, 640, 360, Bgr{60, 60, 60});
  for (int n = 0; n < 4; ++n) pic.fill_rect(n, 0, n + 1, 360, Bgr{50 + 40 * n, 50 + 40 * n, 50 + 40 * n});
  TestImage out(1280, 360);
  ASSERT_TRUE(compositor.compose_continuation(pic.view(), out.mut(), ContinuationParams{}));
  for (int n = 0; n < 3; ++n) {
    Bgr inner = out.bgr(319 - n, 180), outer = out.bgr(318 - n, 180);
    EXPECT_GT(outer.g, inner.g + 20) << "distance " << n;
  }
}

// Close to the edge the near blur (1/16) shows, further out the far blur
// (1/64): a bright band along the picture's left edge, 16 texels wide,
// survives the near blur but is thinned four times more by the far one.
TEST_F(ContinuationPixels, NearBlurCloseFarBlurFurtherOut) {
  TestImage pic(640, 360);
  pic.fill_rect(0, 0, 16, 360, Bgr{255, 255, 255});
  TestImage out(1280, 360);
  ContinuationParams p;
  p.reach = 4.0;  // keep the fade out of the way
  ASSERT_TRUE(compositor.compose_continuation(pic.view(), out.mut(), p));
  // 15 pixels out (d = 0.04): past the sharp mirror, nearly all near blur
  // (about 100; the far blur there would give about 30).
  EXPECT_GT(out.bgr(304, 180).g, 80);
}

// The same 640x360 two-colour picture from a 320x180 source, rendered at
// its size on a 1280x360 output (x 320..959): it lands texel for texel and
// the margins look as they do when the source itself is continued (the
// blurs keep the source's sizes).
TEST_F(ContinuationPixels, APictureRenderedAtItsSizeOnScreenLandsTexelForTexel) {
  TestImage source(320, 180);
  for (int y = 0; y < 180; ++y)
    for (int x = 0; x < 320; ++x) source.set(x, y, x < 160 ? kRed : kBlue);
  ContinuationParams p;
  auto g = continuation_geometry(320, 180, 1280, 360, p);
  auto size = picture_render_size(picture_on_output(g, 1280, 360), max_picture_pixels(1280, 360));
  ASSERT_EQ(size, (PixelSize{640, 360}));

  TestImage on_screen(1280, 360), from_source(1280, 360);
  ASSERT_TRUE(compositor.compose_continuation(picture.view(), 320, 180, on_screen.mut(), p));
  AmbientCompositor other(1);
  ASSERT_TRUE(other.compose_continuation(source.view(), from_source.mut(), p));
  for (int y : {0, 90, 179, 200, 359}) {
    SCOPED_TRACE(y);
    for (int x = 0; x < 640; ++x) ASSERT_EQ(0, std::memcmp(on_screen.at(320 + x, y), picture.at(x, y), 4)) << x;
    // Past the sharp mirror next to the edge (0.035 picture heights):
    // the same margins.
    for (int x : {0, 100, 250, 300, 980, 1100, 1279}) {
      Bgr a = on_screen.bgr(x, y), b = from_source.bgr(x, y);
      EXPECT_LE(std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b), 6) << x;
    }
  }
}

TEST(ContinuationErrors, EmptyViewsAreRefusedAndLeaveTheOutput) {
  AmbientCompositor compositor{0};
  TestImage out(8, 8);
  out.fill_rect(0, 0, 8, 8, Bgr{1, 2, 3});
  auto r = compositor.compose_continuation(ImageView{}, out.mut(), ContinuationParams{});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "ambient: no picture");
  EXPECT_EQ(out.bgr(4, 4), (Bgr{1, 2, 3}));
  TestImage pic(4, 4);
  MutableImageView bad = out.mut();
  bad.stride = 8;  // shorter than a row
  r = compositor.compose_continuation(pic.view(), bad, ContinuationParams{});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "ambient: no output");
}

TEST(ContinuationTiny, OnePixelPictureAndOutputWork) {
  AmbientCompositor compositor{1};
  TestImage pic(1, 1);
  pic.set(0, 0, Bgr{10, 20, 30});
  TestImage out(3, 1);
  ASSERT_TRUE(compositor.compose_continuation(pic.view(), out.mut(), ContinuationParams{}));
  EXPECT_EQ(out.bgr(1, 0), (Bgr{10, 20, 30}));
}

TEST(MarginFactors, BrightnessFallsFromTheEdgeToZeroAtReach) {
  ContinuationParams p;
  MarginFactors at_edge = margin_factors(0.0, p);
  EXPECT_FLOAT_EQ(at_edge.g, 0.92f);
  EXPECT_FLOAT_EQ(at_edge.s, 0.0f);
  EXPECT_FLOAT_EQ(at_edge.t, 0.0f);
  EXPECT_FLOAT_EQ(margin_factors(0.5, p).t, 1.0f);
  EXPECT_FLOAT_EQ(margin_factors(0.035, p).s, 1.0f);
  EXPECT_FLOAT_EQ(margin_factors(1.1, p).g, 0.0f);
  float last = 1.0f;
  for (double d = 0.0; d < 1.1; d += 0.01) {
    float g = margin_factors(d, p).g;
    EXPECT_LE(g, last) << d;
    last = g;
  }
}

}  // namespace
}  // namespace vorla::ambient
