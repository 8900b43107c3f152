// The page's layer as the window's draws fill it, and the frames put
// together with it. A draw here paints what a webview would paint: a
// picture that is clear wherever the page did not change, marked where the
// page is clear.
#include "platform/gtk/page_layer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "platform/video_surface.h"

namespace weft::detail {
namespace {

constexpr int kW = 64, kH = 48;

// A premultiplied ARGB pixel.
constexpr std::uint32_t argb(std::uint32_t a, std::uint32_t r, std::uint32_t g, std::uint32_t b) {
  return a << 24 | r << 16 | g << 8 | b;
}

struct Rect {
  int x, y, w, h;
};

// Fills `r` of the webview's picture with one pixel value, as it is.
std::function<void(cairo_t*)> paint(Rect r, std::uint32_t pixel) {
  return [=](cairo_t* cr) {
    cairo_surface_t* fill = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, r.w, r.h);
    auto* data = reinterpret_cast<std::uint32_t*>(cairo_image_surface_get_data(fill));
    for (int i = 0; i < r.w * r.h; ++i) data[i] = pixel;
    cairo_surface_mark_dirty(fill);
    cairo_set_source_surface(cr, fill, r.x, r.y);
    cairo_rectangle(cr, r.x, r.y, r.w, r.h);
    cairo_fill(cr);
    cairo_surface_destroy(fill);
  };
}

// One draw of the window: `clip` of the view is repainted.
bool window_draw(PageLayer& layer, const std::function<void(cairo_t*)>& draw, Rect clip = {0, 0, kW, kH}) {
  cairo_surface_t* window = cairo_image_surface_create(CAIRO_FORMAT_RGB24, kW, kH);
  cairo_t* cr = cairo_create(window);
  cairo_rectangle(cr, clip.x, clip.y, clip.w, clip.h);
  cairo_clip(cr);
  bool again = layer.draw(cr, kW, kH, 1, draw);
  cairo_destroy(cr);
  cairo_surface_destroy(window);
  return again;
}

// A frame of one "bgr0" colour.
VideoFrame solid(std::uint32_t rgb) {
  VideoFrame f;
  f.width = kW;
  f.height = kH;
  f.stride = std::size_t(kW) * 4;
  f.pixels.resize(f.stride * kH);
  for (int i = 0; i < kW * kH; ++i) std::memcpy(&f.pixels[std::size_t(i) * 4], &rgb, 4);
  return f;
}

// The frame as the layer puts the page over it; empty when it cannot.
std::vector<std::uint32_t> composed(const PageLayer& layer, std::uint32_t video = 0x0000ff) {
  std::vector<std::uint32_t> out(std::size_t(kW) * kH);
  if (!layer.compose(solid(video), reinterpret_cast<std::uint8_t*>(out.data()), std::size_t(kW) * 4)) return {};
  return out;
}

std::uint32_t at(const std::vector<std::uint32_t>& frame, int x, int y) {
  return frame[std::size_t(y) * kW + std::size_t(x)] & 0xffffffu;
}

const std::uint32_t kWhite = argb(255, 255, 255, 255);
const std::uint32_t kHalfWhite = argb(128, 128, 128, 128);

TEST(PageLayer, KeepsWhatTheWebviewLeftClearAndTakesWhatItPainted) {
  PageLayer layer;
  // The whole page: marked clear everywhere, half-transparent white on top.
  window_draw(layer, [](cairo_t* cr) {
    paint({0, 0, kW, kH}, kClearMark)(cr);
    paint({0, 0, kW, 8}, kHalfWhite)(cr);
  });
  // Then only a change: a white box below, the rest of the picture clear.
  window_draw(layer, paint({10, 20, 4, 4}, kWhite));
  auto frame = composed(layer);
  ASSERT_FALSE(frame.empty());
  EXPECT_EQ(at(frame, 30, 2), 0x8080ffu) << "the earlier page stays where the webview painted nothing";
  EXPECT_EQ(at(frame, 11, 21), 0xffffffu);
  EXPECT_EQ(at(frame, 30, 30), 0x0000ffu) << "the mark is clear: the video shows";
}

TEST(PageLayer, AMarkedPixelClearsWhatThePageShowedThere) {
  PageLayer layer;
  window_draw(layer, [](cairo_t* cr) {
    paint({0, 0, kW, kH}, kClearMark)(cr);
    paint({10, 20, 4, 4}, kWhite)(cr);
  });
  auto boxed = composed(layer);
  ASSERT_FALSE(boxed.empty());
  ASSERT_EQ(at(boxed, 11, 21), 0xffffffu);
  // The box goes: the changed area is painted clear, with the mark.
  window_draw(layer, paint({8, 18, 8, 8}, kClearMark));
  auto cleared = composed(layer);
  ASSERT_FALSE(cleared.empty());
  EXPECT_EQ(at(cleared, 11, 21), 0x0000ffu);
}

TEST(PageLayer, CoversFramesOnlyOnceEveryPixelWasPaintedAtThisSize) {
  PageLayer layer;
  // A part of the page: the rest is not known yet, so frames are not put
  // together with it; a whole draw is asked for when the window drew only
  // a part of the view, and not when it drew all of it.
  EXPECT_TRUE(window_draw(layer, paint({0, 0, kW, 8}, kHalfWhite), {0, 0, kW, 8}));
  EXPECT_TRUE(composed(layer).empty());
  EXPECT_FALSE(window_draw(layer, paint({0, 0, kW, 8}, kHalfWhite)));
  EXPECT_TRUE(composed(layer).empty());
  // Every pixel painted: the layer holds the whole page.
  EXPECT_FALSE(window_draw(layer, paint({0, 0, kW, kH}, kClearMark), {0, 0, kW, kH}));
  EXPECT_FALSE(composed(layer).empty());
  // Later changes of a part keep it whole.
  EXPECT_FALSE(window_draw(layer, paint({0, 0, 4, 4}, kWhite), {0, 0, 4, 4}));
  EXPECT_FALSE(composed(layer).empty());
}

TEST(PageLayer, CountsAChangeOnlyWhenAPixelChanged) {
  PageLayer layer;
  window_draw(layer, paint({0, 0, kW, kH}, kClearMark));
  auto before = layer.version();
  window_draw(layer, paint({0, 0, kW, kH}, kClearMark));
  window_draw(layer, [](cairo_t*) {});
  EXPECT_EQ(layer.version(), before) << "the same page again, or nothing painted, changes nothing";
  window_draw(layer, paint({1, 1, 1, 1}, kWhite));
  EXPECT_GT(layer.version(), before);
}

// A page whose root is transparent or not displayed paints no pixel, not
// even the mark, wherever it is drawn.
TEST(PageLayer, AWholeViewDrawnWithoutAPixelLeavesThePageClear) {
  PageLayer layer;
  // The root's mark and a half-transparent band on it.
  auto page = [](cairo_t* cr) {
    paint({0, 0, kW, kH}, kClearMark)(cr);
    paint({0, 0, kW, 8}, kHalfWhite)(cr);
  };
  window_draw(layer, page);
  auto before = layer.version();
  window_draw(layer, [](cairo_t*) {});
  EXPECT_GT(layer.version(), before);
  auto clear = composed(layer);
  ASSERT_FALSE(clear.empty());
  EXPECT_EQ(at(clear, 30, 2), 0x0000ffu);
  // Shown again, the page paints the mark and the band.
  window_draw(layer, page);
  auto shown = composed(layer);
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(at(shown, 30, 2), 0x8080ffu);
}

TEST(PageLayer, APartOfTheViewDrawnWithoutAPixelKeepsThePage) {
  PageLayer layer;
  window_draw(layer, paint({0, 0, kW, kH}, kHalfWhite));
  window_draw(layer, [](cairo_t*) {}, {0, 0, kW, 8});
  auto frame = composed(layer);
  ASSERT_FALSE(frame.empty());
  EXPECT_EQ(at(frame, 30, 2), 0x8080ffu);
}

TEST(PageLayer, AHiddenPageLeavesTheFramesAsTheyAreAndCoversThemAgainOnceShown) {
  PageLayer layer;
  window_draw(layer, paint({0, 0, kW, kH}, kWhite));
  layer.set_shown(false);
  auto hidden = composed(layer);
  ASSERT_FALSE(hidden.empty());
  EXPECT_EQ(at(hidden, 5, 5), 0x0000ffu);
  layer.set_shown(true);
  auto shown = composed(layer);
  ASSERT_FALSE(shown.empty()) << "the page shown again covers the frames at once";
  EXPECT_EQ(at(shown, 5, 5), 0xffffffu);
}

// `out` holds `page` over `video` exactly as cairo's OVER puts them
// together, compared on a square of `side` pixels.
void expect_as_cairo(std::vector<std::uint32_t> page, std::vector<std::uint32_t> video,
                     const std::vector<std::uint32_t>& out, int side) {
  cairo_surface_t* dst = cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(video.data()),
                                                             CAIRO_FORMAT_RGB24, side, side, side * 4);
  cairo_surface_t* src = cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(page.data()),
                                                             CAIRO_FORMAT_ARGB32, side, side, side * 4);
  cairo_t* cr = cairo_create(dst);
  cairo_set_source_surface(cr, src, 0, 0);
  cairo_paint(cr);
  cairo_destroy(cr);
  cairo_surface_flush(dst);
  cairo_surface_destroy(src);
  cairo_surface_destroy(dst);
  for (std::size_t i = 0; i < out.size(); ++i)
    ASSERT_EQ(out[i] & 0xffffffu, video[i] & 0xffffffu) << "pixel " << i << " page " << std::hex << page[i];
}

// The frames put together off the main thread look exactly as cairo puts
// the page over the frame.
TEST(PageLayer, BlendsAsCairoDoes) {
  std::mt19937 random(7);
  std::vector<std::uint32_t> page(4096), video(4096), out(4096);
  // Runs of clear, of opaque and of mixed pixels, of every length and
  // alignment, as a page's panels and text leave them.
  for (std::size_t i = 0; i < page.size();) {
    const std::size_t run = std::min<std::size_t>(page.size() - i, 1 + random() % 11);
    const int kind = int(random() % 3);
    for (std::size_t end = i + run; i < end; ++i) {
      std::uint32_t a = kind == 0 ? 0 : kind == 1 ? 255 : random() % 256;
      if (kind == 2 && i % 5 == 0) a = 0;
      if (kind == 2 && i % 7 == 0) a = 255;
      auto channel = [&] { return a ? random() % (a + 1) : 0; };
      page[i] = argb(a, channel(), channel(), channel());
      video[i] = random() & 0xffffffu;
    }
  }
  // In two parts, so that a row's end falls between groups of pixels too.
  blend_row(page.data(), video.data(), out.data(), 4093);
  blend_row(page.data() + 4093, video.data() + 4093, out.data() + 4093, 3);

  expect_as_cairo(page, video, out, 64);
}

// Every alpha over every video byte, with page bytes from clear to the
// alpha itself, the way cairo blends them.
TEST(PageLayer, BlendsEveryAlphaOverEveryVideoByteAsCairoDoes) {
  std::vector<std::uint32_t> page(256 * 256), video(256 * 256), out(256 * 256);
  for (std::uint32_t a = 0; a < 256; ++a)
    for (std::uint32_t v = 0; v < 256; ++v) {
      page[a * 256 + v] = argb(a, a, a / 2, (a * v) / 255);
      video[a * 256 + v] = (v << 16) | ((255 - v) << 8) | (v ^ 0x5a);
    }
  blend_row(page.data(), video.data(), out.data(), int(page.size()));

  expect_as_cairo(page, video, out, 256);
}

}  // namespace
}  // namespace weft::detail
