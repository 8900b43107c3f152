// What the render thread takes from libmpv's property texts: the picture's
// size and, for the blur, where the picture lies in a frame of a given size.
#include "player/picture/compositor.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/video_surface.h"

namespace vorla::player {
namespace {

TEST(PictureCompositor, PictureRectangleOnlyForMarginsOfTheSameFrameSize) {
  PictureCompositor pictures(std::make_shared<ambient::AmbientControl>());
  EXPECT_FALSE(pictures.picture_rect(800, 450));
  EXPECT_TRUE(pictures.on_property("osd-dimensions",
                                   R"({"w":800,"h":450,"par":1.0,"aspect":1.77,"mt":56,"mb":57,"ml":0,"mr":0})"));
  auto r = pictures.picture_rect(800, 450);
  ASSERT_TRUE(r);
  EXPECT_EQ((std::vector<int>{r->x, r->y, r->w, r->h}), (std::vector<int>{0, 56, 800, 337}));
  // A frame of another size: those margins are stale.
  EXPECT_FALSE(pictures.picture_rect(1000, 450));
  // Zoomed past the window: negative margins, a rectangle larger than the frame.
  pictures.on_property("osd-dimensions", R"({"w":800,"h":450,"mt":-50,"mb":-50,"ml":-100,"mr":-100})");
  r = pictures.picture_rect(800, 450);
  ASSERT_TRUE(r);
  EXPECT_EQ((std::vector<int>{r->x, r->y, r->w, r->h}), (std::vector<int>{-100, -50, 1000, 550}));
}

TEST(PictureCompositor, MalformedOrEmptyPropertyTextsGiveNothing) {
  struct Case {
    const char* name;
    const char* text;
  } cases[] = {
      {"osd-dimensions", ""},
      {"osd-dimensions", "not json"},
      {"osd-dimensions", R"({"w":800,"h":450})"},  // no margins
      // libmpv briefly reports margins from an unset picture.
      {"osd-dimensions", R"({"w":800,"h":450,"mt":0,"mb":0,"ml":-1073741440,"mr":-1073741408})"},
      {"osd-dimensions", R"({"w":800,"h":450,"mt":300,"mb":300,"ml":0,"mr":0})"},
      {"osd-dimensions", R"({"w":800,"h":450,"mt":1e20,"mb":0,"ml":0,"mr":0})"},
  };
  for (const auto& c : cases) {
    PictureCompositor pictures(std::make_shared<ambient::AmbientControl>());
    pictures.on_property(c.name, c.text);
    EXPECT_FALSE(pictures.picture_rect(800, 450)) << c.text;
  }
}

TEST(PictureCompositor, VideoSizeComesAndGoesWithThePicture) {
  PictureCompositor pictures(std::make_shared<ambient::AmbientControl>());
  EXPECT_FALSE(pictures.video_size());
  EXPECT_TRUE(pictures.on_property("video-out-params", R"({"pixelformat":"yuv420p","w":320,"h":180,"par":1.0})"));
  EXPECT_EQ(pictures.video_size(), (std::pair{320, 180}));
  pictures.on_property("video-out-params", "");
  EXPECT_FALSE(pictures.video_size());
  pictures.on_property("video-out-params", R"({"w":0,"h":180})");
  EXPECT_FALSE(pictures.video_size());
  EXPECT_FALSE(pictures.on_property("video-params", R"({"w":640,"h":360})"));
}

// Stands in for libmpv: paints a picture with detail everywhere and, as
// some of its scalers do, scribbles over each row's padding up to the
// stride, the last row's included.
class ScribblingSource : public FrameSource {
 public:
  void render(int width, int height, std::size_t stride, std::uint8_t* pixels) override {
    last_pixels = pixels;
    for (int y = 0; y < height; ++y) {
      std::uint8_t* row = pixels + stride * std::size_t(y);
      for (int x = 0; x < width; ++x) {
        std::uint8_t px[4] = {std::uint8_t(x * 7 + y), std::uint8_t(x ^ y), std::uint8_t(y * 3 - x), 0};
        std::memcpy(row + 4 * std::size_t(x), px, 4);
      }
      std::memset(row + 4 * std::size_t(width), 0xab, stride - 4 * std::size_t(width));
    }
  }
  const std::uint8_t* last_pixels = nullptr;
};

weft::VideoFrame canvas(int w, int h, bool spare_row) {
  weft::VideoFrame f;
  f.width = w;
  f.height = h;
  f.stride = (std::size_t(w) * 4 + 63) / 64 * 64;
  f.pixels.assign(f.stride * std::size_t(h + (spare_row ? 1 : 0)), 0);
  return f;
}

// A picture that lands on whole pixels inside the window is rendered in
// its place in the frame; the frame is the same as through a buffer of its
// own, whatever libmpv writes past the picture's rows.
TEST(PictureCompositor, ContinuationRendersThePictureInPlaceWithTheSameFrame) {
  auto control = std::make_shared<ambient::AmbientControl>();
  control->set_mode(ambient::MarginMode::Continuation);
  PictureCompositor pictures(control);
  pictures.on_property("video-out-params", R"({"w":1280,"h":720})");
  // 1280x720 in 1900x600: the picture is 1067x600 at x 417 and reaches
  // the bottom row, so libmpv's last padding runs past the frame's rows.
  auto in_place = canvas(1900, 600, true), separate = canvas(1900, 600, false);
  ScribblingSource source;
  pictures.compose(source, in_place);
  EXPECT_EQ(source.last_pixels, in_place.pixels.data() + 417 * 4);
  pictures.compose(source, separate);
  EXPECT_FALSE(source.last_pixels >= separate.pixels.data() &&
               source.last_pixels < separate.pixels.data() + separate.pixels.size());
  // The rows' own padding is nobody's pixels.
  for (int y = 0; y < 600; ++y)
    ASSERT_EQ(0, std::memcmp(in_place.pixels.data() + in_place.stride * y, separate.pixels.data() + separate.stride * y,
                             1900 * 4))
        << y;
  // Both show the picture and margins around it, not the scribbles: the
  // picture's texel (5, 3), the left margin of a row whose start was the
  // row above's padding, the right margin of the last row.
  EXPECT_EQ(in_place.pixels[in_place.stride * 3 + 4 * (417 + 5) + 1], std::uint8_t(5 ^ 3));
  EXPECT_NE(in_place.pixels[in_place.stride * 1 + 4 * 416], 0xab);
  EXPECT_NE(in_place.pixels[in_place.stride * 599 + 4 * 1899], 0xab);
}

}  // namespace
}  // namespace vorla::player
