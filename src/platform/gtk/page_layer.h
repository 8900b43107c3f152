// The page as last drawn by the webview, kept so that a new video frame can
// be put together with it off the main thread: the webview then draws only
// when the page itself changes, never for a frame of the video beneath it.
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
  // into the layer (cleared first) within the clip of `cr`, and the layer
  // is then painted onto `cr` as the webview would have painted itself.
  // `width` x `height` is the webview's size in pixels at `scale`. False
  // while the layer does not hold the whole page yet (a new size drawn only
  // in part): the caller then has the whole page drawn.
  bool draw(cairo_t* cr, int width, int height, int scale, const std::function<void(cairo_t*)>& draw);

  // Any thread: writes `frame` with the page over it into `out` (rows of
  // `stride` bytes, the frame's size, "bgr0" like the frame). False when
  // the layer does not match the frame's size or does not hold the whole
  // page (not drawn yet, or a resize under way): the caller then shows the
  // frame another way.
  bool compose(const VideoFrame& frame, std::uint8_t* out, std::size_t stride) const;

  // Main thread: whether the webview is on the screen. A hidden page puts
  // nothing over the frames; a page shown again counts as not drawn yet.
  void set_shown(bool shown);

  // Counts the layer's changes; any thread.
  std::uint64_t version() const;

 private:
  void find_extents(int y0, int y1);

  mutable std::mutex mutex_;
  cairo_surface_t* image_ = nullptr;  // ARGB32, premultiplied
  int width_ = 0, height_ = 0, scale_ = 1;
  // Per row, the columns [first, last) that hold anything but transparent
  // pixels; first == last for a clear row.
  std::vector<std::pair<int, int>> extents_;
  std::uint64_t version_ = 0;
  bool complete_ = false;  // drawn whole at this size
  bool shown_ = true;
};

// One row of the page (premultiplied ARGB) over one row of video ("bgr0"),
// exactly as cairo's OVER gives it.
void blend_row(const std::uint32_t* page, const std::uint32_t* video, std::uint32_t* out, int count);

}  // namespace weft::detail
