// What the render thread takes from libmpv's property texts: the picture's
// size and, for the blur, where the picture lies in a frame of a given size.
#include "player/picture/compositor.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace vorla::player
