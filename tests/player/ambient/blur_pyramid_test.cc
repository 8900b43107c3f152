#include "player/ambient/blur_pyramid.h"

#include <gtest/gtest.h>

#include "test_image.h"

namespace vorla::ambient {
namespace {

using testing::Bgr;
using testing::TestImage;

TEST(BlurPyramid, SizesAreOneSixteenthAndOneSixtyFourth) {
  struct Case {
    int w, h, near_w, near_h, far_w, far_h;
  } cases[] = {
      {1920, 1080, 120, 67, 30, 16},
      {1280, 720, 80, 45, 20, 11},
      {20, 10, 1, 1, 1, 1},
  };
  WorkerPool pool(0, "pyr");
  for (const Case& c : cases) {
    TestImage pic(c.w, c.h);
    BlurPyramid pyr;
    pyr.build(pic.view(), pool);
    EXPECT_EQ(pyr.near().width, c.near_w);
    EXPECT_EQ(pyr.near().height, c.near_h);
    EXPECT_EQ(pyr.far().width, c.far_w);
    EXPECT_EQ(pyr.far().height, c.far_h);
  }
}

// One bright 16x16 block becomes a single texel of the 1/16 level; the
// near blur spreads it with the five-sample Gaussian, which over whole
// texels is the kernel below (per axis).
TEST(BlurPyramid, NearBlurIsTheFiveSampleGaussianOfTheReduction) {
  const double kernel[] = {0.2270, 0.3162 * 0.6154, 0.3162 * 0.3846, 0.0703 * 0.7692,
                           0.0703 * 0.2308};
  WorkerPool pool(2, "pyr");
  for (bool exact : {true, false}) {
    SCOPED_TRACE(exact ? "sizes divisible by 4" : "general sizes");
    // 256x256 divides evenly; 257x259 takes the general sampling path.
    TestImage pic(exact ? 256 : 257, exact ? 256 : 259);
    pic.fill_rect(128, 128, 144, 144, Bgr{255, 255, 255});
    BlurPyramid pyr;
    pyr.build(pic.view(), pool);
    const FloatImage& near = pyr.near();
    ASSERT_EQ(near.width, 16);
    double tolerance = exact ? 0.01 : 3.0;  // general sizes sample off the block grid
    for (int b = -4; b <= 4; ++b)
      for (int a = -4; a <= 4; ++a) {
        double expected = 255 * kernel[std::abs(a)] * kernel[std::abs(b)];
        ASSERT_NEAR(near.row(8 + b)[8 + a][1], expected, tolerance) << a << "," << b;
      }
  }
}

// Each channel keeps its own value whichever path the first reduction
// takes; the filler byte is read by none.
TEST(BlurPyramid, UniformPictureStaysUniform) {
  struct Case {
    const char* name;
    int w, h, src_w, src_h;
  } cases[] = {
      {"general sizes", 333, 187, 333, 187},
      {"sizes divisible by 4", 320, 180, 320, 180},
      {"rendered at another size than the source", 1066, 600, 1280, 720},
  };
  WorkerPool pool(1, "pyr");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestImage pic(c.w, c.h);
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x) pic.set(x, y, Bgr{10, 120, 240}, 255);
    BlurPyramid pyr;
    pyr.build(pic.view(), c.src_w, c.src_h, pool);
    for (const FloatImage* img : {&pyr.near(), &pyr.far()})
      for (int y = 0; y < img->height; ++y)
        for (int x = 0; x < img->width; ++x) {
          F4 t = img->row(y)[x];
          ASSERT_NEAR(t[0], 10, 1e-3);
          ASSERT_NEAR(t[1], 120, 1e-3);
          ASSERT_NEAR(t[2], 240, 1e-3);
        }
  }
}

}  // namespace
}  // namespace vorla::ambient
