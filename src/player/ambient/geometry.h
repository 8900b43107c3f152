// Where the picture lies in the continuation's canvas: the padded canvas
// of the window's aspect, the cover scale, the picture's scale, size and
// offset with pan. All sizes in canvas texels unless said otherwise.
#pragma once

#include <optional>

#include "player/ambient/params.h"

namespace vorla::ambient {

struct Vec2 {
  double x = 0.0, y = 0.0;
};

struct ContinuationGeometry {
  double waspect = 1.0;  // output width / height
  Vec2 vsz;              // picture in display units (width times par)
  int csz_x = 0;         // canvas width
  int csz_y = 0;         // canvas height
  double cover = 1.0;    // scale at which the picture covers the canvas
  double k = 1.0;        // picture scale after fill and zoom
  Vec2 psz;              // picture size on the canvas
  Vec2 o;                // picture's top-left corner on the canvas
};

// The geometry for a source of src_w x src_h texels shown in an output of
// out_w x out_h pixels. Uses par, fill, zoom, panx and pany of `p`.
// Expects positive source sizes; an output side of 0 counts as 1.
ContinuationGeometry continuation_geometry(int src_w, int src_h, int out_w, int out_h,
                                           const ContinuationParams& p);

// A rectangle in output pixels.
struct OutputRect {
  double x = 0, y = 0, w = 0, h = 0;
};

// The picture's rectangle on the output: the canvas is stretched over the
// output (as libmpv would with keepaspect=no), each axis by its own ratio.
// It may reach past the output (fill, zoom, pan).
OutputRect picture_on_output(const ContinuationGeometry& g, int out_w, int out_h);

// The rectangle on whole pixels: its edges rounded.
OutputRect snapped(const OutputRect& r);

// The size at which the picture is rendered for its rectangle on the
// output: the snapped size, at least 1x1, scaled down (aspect kept) to at
// most `max_pixels` pixels when it is larger (a picture zoomed far past
// the window).
struct PixelSize {
  int w = 0, h = 0;
  bool operator==(const PixelSize&) const = default;
};
PixelSize picture_render_size(const OutputRect& on_output, double max_pixels);

// Where a picture rendered at `size` for its rectangle on an output of
// out_w x out_h lands texel for texel: the top-left pixel of its snapped
// rectangle, when it has that rectangle's size and lies wholly within the
// output. None otherwise (scaled down, or reaching past an edge).
struct PixelPoint {
  int x = 0, y = 0;
};
std::optional<PixelPoint> whole_pixel_place(const OutputRect& on_output, PixelSize size, int out_w, int out_h);

// The most pixels the picture is rendered with for an output of out_w x
// out_h: twice the output's (fill to cover a window of another shape
// needs up to about that), so the cost stays within a colour-mode frame's
// order whatever the zoom.
double max_picture_pixels(int out_w, int out_h);

}  // namespace vorla::ambient
