#include "player/ambient/margin_fill.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <tuple>

#include "player/ambient/compositor.h"
#include "test_image.h"

namespace vorla::ambient {
namespace {

using testing::Bgr;
using testing::TestImage;

TEST(BlurRadius, ClampedToFourThroughFiveHundredTwelve) {
  struct Case {
    double in, out;
  } cases[] = {{2, 4}, {1000, 512}, {4, 4}, {512, 512}, {43.5, 43.5}, {-3, 4}, {NAN, 4}};
  for (const Case& c : cases) EXPECT_EQ(clamp_blur_radius(c.in), c.out) << c.in;
}

TEST(MarginMode, ExtendBlurAndEverythingElse) {
  EXPECT_EQ(margin_mode("extend"), MarginMode::Continuation);
  EXPECT_EQ(margin_mode("blur"), MarginMode::Blur);
  EXPECT_EQ(margin_mode("off"), MarginMode::Colour);
  EXPECT_EQ(margin_mode("Blur"), MarginMode::Colour);
  EXPECT_EQ(margin_mode(""), MarginMode::Colour);
}

// What libmpv hands over outside the continuation: a 400x100 frame with a
// 200x100 picture at x 100 (left half red, right half blue) and, in the
// bars, leftovers that the fill must replace.
class FramedPicture : public ::testing::Test {
 protected:
  FramedPicture() : frame(400, 100, /*pad=*/8) {
    frame.fill_rect(0, 0, 400, 100, Bgr{9, 99, 9});
    frame.fill_rect(100, 0, 200, 100, kRed);
    frame.fill_rect(200, 0, 300, 100, kBlue);
    for (int y = 0; y < 100; ++y)
      for (int x = 100; x < 300; ++x) frame.at(x, y)[3] = 7;
  }
  void expect_picture_untouched() {
    for (int y = 0; y < 100; ++y)
      for (int x = 100; x < 300; ++x) {
        ASSERT_EQ(frame.bgr(x, y), x < 200 ? kRed : kBlue) << x << "," << y;
        ASSERT_EQ(frame.at(x, y)[3], 7);
      }
  }
  static constexpr Bgr kRed{0, 0, 200};
  static constexpr Bgr kBlue{200, 0, 0};
  static constexpr Rect kPicture{100, 0, 200, 100};
  AmbientCompositor compositor{2};
  TestImage frame;
};

TEST_F(FramedPicture, ColourModePaintsTheBarsBlack) {
  compositor.fill_margins(frame.mut(), kPicture, MarginMode::Colour);
  for (int y : {0, 50, 99})
    for (int x : {0, 99, 300, 399}) EXPECT_EQ(frame.bgr(x, y), (Bgr{0, 0, 0})) << x;
  expect_picture_untouched();
}

TEST_F(FramedPicture, BlurModeCarriesThePictureColours) {
  // With the largest radius the blur spans the whole frame, so the colours
  // only dominate on their own side.
  struct Case {
    double radius;
    int dominance;
  } cases[] = {{2.0, 4}, {20.0, 4}, {1000.0, 1}};
  for (const auto [radius, dominance] : cases) {
    SCOPED_TRACE(radius);
    compositor.fill_margins(frame.mut(), kPicture, MarginMode::Blur, radius);
    for (int y : {0, 50, 99}) {
      // The picture scaled to cover: red continues on the left, blue on the
      // right, at about its brightness.
      for (int x : {0, 50, 99}) {
        Bgr c = frame.bgr(x, y);
        EXPECT_GT(c.r, dominance * c.b) << x;
        EXPECT_EQ(c.g, 0) << x;
        EXPECT_NEAR(c.sum(), 200, 3) << x;
      }
      for (int x : {300, 350, 399}) {
        Bgr c = frame.bgr(x, y);
        EXPECT_GT(c.b, dominance * c.r) << x;
        EXPECT_NEAR(c.sum(), 200, 3) << x;
      }
    }
    expect_picture_untouched();
  }
}

TEST_F(FramedPicture, BlurIsSmoothWhereColoursMeet) {
  // A picture that is red above and blue below, letterboxed: the bars
  // above and below show it blurred, so their middle columns blend.
  TestImage f(100, 200);
  f.fill_rect(0, 50, 100, 100, kRed);
  f.fill_rect(0, 100, 100, 150, kBlue);
  compositor.fill_margins(f.mut(), Rect{0, 50, 100, 100}, MarginMode::Blur, 80);
  Bgr top = f.bgr(50, 0), bottom = f.bgr(50, 199), near_top = f.bgr(50, 49);
  EXPECT_GT(top.r, top.b);
  EXPECT_GT(bottom.b, bottom.r);
  // Closer to the middle of the cover image, more blue mixes in.
  EXPECT_GT(near_top.b, top.b);
}

TEST_F(FramedPicture, RectanglesOutsideTheFrameAreClipped) {
  compositor.fill_margins(frame.mut(), Rect{100, -50, 200, 500}, MarginMode::Blur, 20);
  expect_picture_untouched();
  EXPECT_GT(frame.bgr(10, 10).r, 100);
  compositor.fill_margins(frame.mut(), Rect{-1000, 0, 100, 100}, MarginMode::Blur, 20);
  EXPECT_EQ(frame.bgr(150, 50), (Bgr{0, 0, 0}));  // no picture: all black
}

TEST_F(FramedPicture, PictureCoveringTheFrameIsLeftAlone) {
  TestImage f(10, 10);
  f.fill_rect(0, 0, 10, 10, Bgr{1, 2, 3});
  compositor.fill_margins(f.mut(), Rect{0, 0, 10, 10}, MarginMode::Blur, 20);
  compositor.fill_margins(f.mut(), Rect{-5, -5, 20, 20}, MarginMode::Colour);
  EXPECT_EQ(f.bgr(0, 0), (Bgr{1, 2, 3}));
  EXPECT_EQ(f.bgr(9, 9), (Bgr{1, 2, 3}));
}

TEST(ClipToFrame, Cases) {
  struct Case {
    Rect in, out;
  } cases[] = {
      {{10, 20, 30, 40}, {10, 20, 30, 40}},
      {{-10, -10, 30, 30}, {0, 0, 20, 20}},
      {{90, 90, 30, 30}, {90, 90, 10, 10}},
      {{200, 0, 10, 10}, {100, 0, 0, 10}},
      {{0, 0, -5, 10}, {0, 0, 0, 10}},
      {{2147483000, 0, 2000, 10}, {100, 0, 0, 10}},
  };
  for (const Case& c : cases) {
    Rect r = clip_to_frame(c.in, 100, 100);
    EXPECT_EQ(std::tie(r.x, r.y, r.w, r.h), std::tie(c.out.x, c.out.y, c.out.w, c.out.h))
        << c.in.x << "," << c.in.y << " " << c.in.w << "x" << c.in.h;
  }
}

}  // namespace
}  // namespace vorla::ambient
