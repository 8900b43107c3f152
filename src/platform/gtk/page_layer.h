// The page as last drawn by the webview, kept so that a new video frame can
// be put together with it off the main thread: the webview then draws only
// when the page itself changes, never for a frame of the video beneath it.
//
// The layer also lets WebKit composite only what changed on the page: its
// picture then holds the changed area and is clear elsewhere. The layer
// takes over only the pixels the webview painted; a page with the faint
// `kClearMark` over its root background paints every pixel of the area it
// updates, so a pixel left clear is one it did not paint at all. A root
// that is transparent or not displayed paints no mark: a draw of the whole
// view that paints no pixel at all (the webview draws its whole last
// picture when asked to) is a page left clear.
#pragma once

#include <cairo.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

namespace weft {
struct VideoFrame;
}

namespace weft::detail {

class PageLayer {
 public:
  PageLayer() = default;
  PageLayer(const PageLayer&) = delete;
  PageLayer& operator=(const PageLayer&) = delete;
  ~PageLayer();

  // Main thread, in place of the webview's own draw: `draw` paints the page
  // within the clip of `cr` onto a clear picture, whose painted pixels then
  // replace the layer's (the mark becoming clear), and the layer is painted
  // onto `cr` as the webview would have painted itself. `width` x `height`
  // is the webview's size in pixels at `scale`. True when the window should
  // draw the whole view again: the layer lacks parts of the page and this
  // draw covered only part of the view.
  bool draw(cairo_t* cr, int width, int height, int scale, const std::function<void(cairo_t*)>& draw);

  // Any thread: writes `frame` with the page over it into `out` (rows of
  // `stride` bytes, the frame's size, "bgr0" like the frame). False when
  // the layer does not match the frame's size or does not hold the whole
  // page (not drawn yet, or a resize under way): the caller then shows the
  // frame another way.
  bool compose(const VideoFrame& frame, std::uint8_t* out, std::size_t stride) const;

  // Main thread: whether the webview is on the screen. A hidden page puts
  // nothing over the frames; shown again, it covers them as it was until
  // the webview paints what changed meanwhile.
  void set_shown(bool shown);

  // Counts the layer's changes; any thread.
  std::uint64_t version() const;

 private:
  // Writes the painted pixels of `scratch_` in the pixel rectangle into the
  // image; returns whether any pixel changed.
  bool take_painted(int x0, int y0, int x1, int y1, bool whole);
  void find_extents(int y);

  mutable std::mutex mutex_;
  cairo_surface_t* image_ = nullptr;  // ARGB32, premultiplied
  // What the webview painted in the last draw; main thread only.
  cairo_surface_t* scratch_ = nullptr;
  int width_ = 0, height_ = 0, scale_ = 1;
  // Per row, the columns [first, last) that hold anything but transparent
  // pixels; first == last for a clear row.
  std::vector<std::pair<int, int>> extents_;
  std::uint64_t version_ = 0;
  bool complete_ = false;  // every pixel painted at this size
  bool shown_ = true;
};

// A clear pixel of the page as the page paints it: black at 1/255 opacity
// (premultiplied ARGB) over nothing. The layer holds it as clear.
inline constexpr std::uint32_t kClearMark = 0x01000000u;
// A user style sheet that paints that mark over the whole canvas: a box of
// one pixel, generated before the root's content, paints it and its
// shadow spread over everything else. It is painted just above the root's
// background, or the body's that stands in for it, and beneath all else:
// whatever background the page gives its root, by any rule, style or
// script, shows as the page sets it, darker by 1/255 at most. Every one of
// its properties is important, and a user's important rule beats a page's:
// nothing the page sets, on the box or on the root it inherits from, hides
// it, so a root hidden with a descendant kept visible still marks what it
// no longer shows. (A root that is transparent or not displayed takes the
// box with it, and paints nothing at all.)
inline constexpr const char* kClearMarkStyle =
    "html::before { all: initial !important; content: '' !important; position: absolute !important; "
    "left: 0 !important; top: 0 !important; width: 1px !important; height: 1px !important; "
    "z-index: -2147483648 !important; pointer-events: none !important; "
    "background: rgba(0, 0, 0, 0.004) !important; box-shadow: 0 0 0 10000000px rgba(0, 0, 0, 0.004) !important; }";

// One row of the page (premultiplied ARGB) over one row of video ("bgr0"),
// exactly as cairo's OVER gives it.
void blend_row(const std::uint32_t* page, const std::uint32_t* video, std::uint32_t* out, int count);

}  // namespace weft::detail
