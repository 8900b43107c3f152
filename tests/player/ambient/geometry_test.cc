#include "player/ambient/geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace vorla::ambient {
namespace {

struct GeometryCase {
  const char* what;
  int src_w, src_h, out_w, out_h;
  ContinuationParams p;
  int csz_x, csz_y;
  double k, psz_x, psz_y, o_x, o_y;
};

ContinuationParams with(double par, double fill, double zoom, double panx, double pany) {
  ContinuationParams p;
  p.par = par;
  p.fill = fill;
  p.zoom = zoom;
  p.panx = panx;
  p.pany = pany;
  return p;
}

TEST(ContinuationGeometry, Cases) {
  const GeometryCase cases[] = {
      // 16:9 in 21:9: the canvas is the window, the picture sits on whole
      // texels in the middle.
      {"16:9 in 21:9", 1920, 1080, 2560, 1080, with(1, 0, 0, 0, 0), 2560, 1080, 1.0, 1920, 1080,
       320, 0},
      {"odd margin rounds down", 1919, 1080, 2560, 1080, with(1, 0, 0, 0, 0), 2560, 1080, 1.0,
       1919, 1080, 320, 0},
      // fill 1: scaled to cover the canvas, centred.
      {"fill 1 covers", 1920, 1080, 2560, 1080, with(1, 1, 0, 0, 0), 2560, 1080, 2560.0 / 1920,
       2560, 1440, 0, -180},
      {"fill 0.5", 1920, 1080, 2560, 1080, with(1, 0.5, 0, 0, 0), 2560, 1080, 1 + 1.0 / 6,
       2240, 1260, 160, -90},
      {"zoom 1 doubles", 1920, 1080, 2560, 1080, with(1, 0, 1, 0, 0), 2560, 1080, 2.0, 3840,
       2160, -640, -540},
      {"zoom -1 halves", 1920, 1080, 2560, 1080, with(1, 0, -1, 0, 0), 2560, 1080, 0.5, 960, 540,
       800, 270},
      // Pan moves by picture sizes; at k = 1 the base offset stays whole.
      {"pan", 1920, 1080, 2560, 1080, with(1, 0, 0, 0.25, -0.5), 2560, 1080, 1.0, 1920, 1080,
       800, -540},
      // A picture wider than the window: letterboxed canvas.
      {"21:9 in 16:9", 2560, 1080, 1920, 1080, with(1, 0, 0, 0, 0), 2560, 1440, 1.0, 2560, 1080,
       0, 180},
      // Anamorphic: 720x480 with par 4/3 is 960x480 on the canvas.
      {"par 4/3", 720, 480, 1920, 1080, with(4.0 / 3, 0, 0, 0, 0), 960, 540, 1.0, 960, 480, 0,
       30},
      // A smaller picture: the canvas keeps the picture's height and is
      // later stretched over the window.
      {"720p in 2560x1080", 1280, 720, 2560, 1080, with(1, 0, 0, 0, 0), 1707, 720, 1.0, 1280, 720,
       213, 0},
  };
  for (const GeometryCase& c : cases) {
    SCOPED_TRACE(c.what);
    ContinuationGeometry g = continuation_geometry(c.src_w, c.src_h, c.out_w, c.out_h, c.p);
    EXPECT_EQ(g.csz_x, c.csz_x);
    EXPECT_EQ(g.csz_y, c.csz_y);
    EXPECT_NEAR(g.k, c.k, 1e-12);
    EXPECT_NEAR(g.psz.x, c.psz_x, 1e-9);
    EXPECT_NEAR(g.psz.y, c.psz_y, 1e-9);
    EXPECT_NEAR(g.o.x, c.o_x, 1e-9);
    EXPECT_NEAR(g.o.y, c.o_y, 1e-9);
  }
}

TEST(ContinuationGeometry, CoverIsTheLargerRatio) {
  ContinuationGeometry g = continuation_geometry(1920, 1080, 2560, 1080, ContinuationParams{});
  EXPECT_DOUBLE_EQ(g.cover, 2560.0 / 1920.0);
  EXPECT_DOUBLE_EQ(g.waspect, 2560.0 / 1080.0);
}

TEST(ContinuationGeometry, EmptyOutputStaysFinite) {
  ContinuationGeometry g = continuation_geometry(640, 360, 0, 0, ContinuationParams{});
  EXPECT_EQ(g.csz_x, 640);
  EXPECT_EQ(g.csz_y, 640);
}

TEST(PictureOnOutput, TheCanvasStretchedOverTheOutput) {
  // 320x180 in 1280x360: canvas 640x180, stretched twice: the picture at
  // x 320..959, 640x360.
  auto g = continuation_geometry(320, 180, 1280, 360, ContinuationParams{});
  OutputRect r = picture_on_output(g, 1280, 360);
  EXPECT_DOUBLE_EQ(r.x, 320);
  EXPECT_DOUBLE_EQ(r.y, 0);
  EXPECT_DOUBLE_EQ(r.w, 640);
  EXPECT_DOUBLE_EQ(r.h, 360);
  // Anamorphic 640x360 with par 1.5 (960x360 shown) fills a 1920x720 output.
  auto a = continuation_geometry(640, 360, 1920, 720, with(1.5, 0, 0, 0, 0));
  r = snapped(picture_on_output(a, 1920, 720));
  EXPECT_EQ((std::vector<double>{r.x, r.y, r.w, r.h}), (std::vector<double>{0, 0, 1920, 720}));
  // Zoom 1 in 1280x360: twice the size, centred, past the output.
  auto z = continuation_geometry(320, 180, 1280, 360, with(1, 0, 1, 0, 0));
  r = picture_on_output(z, 1280, 360);
  EXPECT_EQ((std::vector<double>{r.x, r.y, r.w, r.h}), (std::vector<double>{0, -180, 1280, 720}));
}

TEST(PictureRenderSize, RoundedAndBoundedByTwiceTheOutput) {
  // Edges rounded: 319.6..959.7 is 320..960.
  EXPECT_EQ(picture_render_size({319.6, 0.2, 640.1, 359.7}, 1e9), (PixelSize{640, 360}));
  EXPECT_EQ(picture_render_size({319.4, 0, 641.2, 360}, 1e9), (PixelSize{642, 360}));
  EXPECT_EQ(picture_render_size({0, 0, 0.2, 0.1}, 1e9), (PixelSize{1, 1}));
  // Zoomed far past a 1280x720 window: 16 times its size, rendered at most
  // twice its pixels, aspect kept.
  auto size = picture_render_size({-7680, -4320, 20480, 11520}, max_picture_pixels(1280, 720));
  EXPECT_LE(double(size.w) * size.h, 2.0 * 1280 * 720);
  EXPECT_NEAR(double(size.w) / size.h, 16.0 / 9, 0.01);
  EXPECT_GT(size.w, 1800);
  EXPECT_EQ(picture_render_size({0, 0, std::nan(""), 10}, 100), (PixelSize{1, 10}));
}

TEST(WholePixelPlace, OnlyAPictureOfItsRectanglesSizeWithinTheOutput) {
  struct Case {
    const char* name;
    OutputRect on_output;
    PixelSize size;
    std::optional<std::pair<int, int>> place;
  } cases[] = {
      {"centred", {319.6, 0.2, 640.1, 359.7}, {640, 360}, std::pair{320, 0}},
      {"touching every edge", {0, 0, 1280, 360}, {1280, 360}, std::pair{0, 0}},
      {"scaled down", {-7680, -4320, 20480, 11520}, {1920, 1080}, std::nullopt},
      {"another size", {320, 0, 640, 360}, {639, 360}, std::nullopt},
      {"past the left edge", {-1, 0, 640, 360}, {640, 360}, std::nullopt},
      {"past the bottom edge", {320, 1, 640, 360}, {640, 360}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto place = whole_pixel_place(c.on_output, c.size, 1280, 360);
    std::optional<std::pair<int, int>> got;
    if (place) got = std::pair{place->x, place->y};
    EXPECT_EQ(got, c.place) << c.name;
  }
}

}  // namespace
}  // namespace vorla::ambient
