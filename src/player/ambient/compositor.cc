/*
 * Routes each frame down one of two paths that share one worker pool: the continuation, which
 * rebuilds the blur pyramid and then draws the whole output from it, or a margin fill that paints
 * around a picture already in the frame.
 */
#include "player/ambient/compositor.h"

namespace vorla::ambient {

MarginMode margin_mode(std::string_view mode) {
  if (mode == "extend") return MarginMode::Continuation;
  if (mode == "blur") return MarginMode::Blur;
  return MarginMode::Colour;
}

AmbientCompositor::AmbientCompositor(int workers) : pool_(workers, "ambient") {}

ErrorOr<void> AmbientCompositor::compose_continuation(const ImageView& picture, int src_w,
                                                      int src_h, const MutableImageView& out,
                                                      const ContinuationParams& params) {
  if (!valid(picture) || src_w <= 0 || src_h <= 0) return fail("ambient: no picture");
  if (!valid(out)) return fail("ambient: no output");
  const int lanes =
      pool_.lanes_for(std::size_t(out.width) * std::size_t(out.height), kContinuationPixelsPerLane);
  // The levels must be rebuilt from this picture before render reads them. Both calls take the
  // same source size, because the renderer's blur lookups follow the level sizes.
  pyramid_.build(picture, src_w, src_h, pool_, lanes);
  continuation_.render(picture, src_w, src_h, pyramid_, out, params, pool_, lanes);
  return {};
}

void AmbientCompositor::fill_margins(const MutableImageView& frame, Rect picture,
                                     MarginMode mode, double blur_radius) {
  if (!valid(frame)) return;
  switch (mode) {
    case MarginMode::Colour:
      fill_margins_colour(frame, picture);
      break;
    case MarginMode::Blur:
      blur_.render(frame, picture, blur_radius, pool_);
      break;
    case MarginMode::Continuation:
      break;
  }
}

}  // namespace vorla::ambient
