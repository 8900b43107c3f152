// The video surface's picture framing on the software path, one object per
// render thread. Per frame, by mode (AmbientControl::snapshot()):
//
//  - Continuation ("extend" installed): libmpv renders the whole picture
//    at its size on the screen (the source is video-out-params/w x h,
//    after the rotation and crop filters; its place follows from the
//    parameters of the option text: par, fill, zoom, pan), with
//    keepaspect=no and its own panscan, zoom and pan at 0, into a buffer
//    the caller keeps; compose_continuation() then fills the window-sized
//    canvas from it: the picture texel for texel, the margins from it.
//  - Blur or Colour (anything else): libmpv renders straight into the
//    canvas, framing the picture itself and leaving black bars;
//    fill_margins() then paints the bars, given the picture's rectangle
//    from "osd-dimensions": x = ml, y = mt, w = w - ml - mr, h = h - mt - mb.
//
// Not thread-safe: call from one thread at a time. Storage is kept between
// frames of unchanged sizes, so steady-state frames allocate nothing.
#pragma once

#include <string_view>

#include "base/error.h"
#include "player/ambient/blur_pyramid.h"
#include "player/ambient/continuation.h"
#include "player/ambient/image.h"
#include "player/ambient/margin_fill.h"
#include "player/ambient/params.h"
#include "player/ambient/worker_pool.h"

namespace vorla::ambient {

enum class MarginMode { Colour, Blur, Continuation };

// "extend" is the continuation, "blur" the blur, every other text the colour.
MarginMode margin_mode(std::string_view mode);

class AmbientCompositor {
 public:
  static constexpr int kDefaultWorkers = 3;
  // Output pixels one lane of the pool fills per frame with the
  // continuation, about 2 ms of work: a window up to about 1900x1000
  // wakes no other thread.
  static constexpr std::size_t kContinuationPixelsPerLane = 2'000'000;

  // Starts `workers` threads named "ambient-0", "ambient-1", ... that share
  // each frame's work with the calling thread.
  explicit AmbientCompositor(int workers = kDefaultWorkers);

  // Fills all of `out` (the window's drawable size) from `picture` (the
  // source at its own size in texels). `out` must not overlap `picture`.
  // Fails with "ambient: no picture" or "ambient: no output" on empty or
  // malformed views, leaving `out` untouched.
  ErrorOr<void> compose_continuation(const ImageView& picture, const MutableImageView& out,
                                     const ContinuationParams& params) {
    return compose_continuation(picture, picture.width, picture.height, out, params);
  }
  // The same with `picture` showing a source of src_w x src_h texels at
  // another resolution: rendered at its size on the output
  // (picture_render_size of picture_on_output, geometry.h), it lands there
  // texel for texel and the blurs keep the source's look.
  ErrorOr<void> compose_continuation(const ImageView& picture, int src_w, int src_h,
                                     const MutableImageView& out, const ContinuationParams& params);

  // Paints the margins of `frame` outside `picture` (clipped to the frame):
  // Colour mode black, Blur mode a blur of the picture with the radius
  // clamped to 4..512. Continuation mode is not a margin fill and does
  // nothing here.
  void fill_margins(const MutableImageView& frame, Rect picture, MarginMode mode,
                    double blur_radius = kDefaultBlurRadius);

 private:
  WorkerPool pool_;
  BlurPyramid pyramid_;
  ContinuationRenderer continuation_;
  BlurFill blur_;
};

}  // namespace vorla::ambient
