/*
 * Lays the picture out on a canvas of the output's aspect, then carries its rectangle over to
 * output pixels. continuation_geometry feeds picture_on_output, whose result goes to
 * picture_render_size and whole_pixel_place. Both of these start from snapped, so the rendered
 * size and the size tested for exact placement agree.
 */
#include "player/ambient/geometry.h"

#include <algorithm>
#include <cmath>

namespace vorla::ambient {

ContinuationGeometry continuation_geometry(int src_w, int src_h, int out_w, int out_h,
                                           const ContinuationParams& p) {
  ContinuationGeometry g;
  // Empty outputs count as one pixel so the canvas stays finite.
  g.waspect = std::max(std::abs(double(out_w)), 1.0) / std::max(std::abs(double(out_h)), 1.0);
  g.vsz = {src_w * p.par, double(src_h)};
  // The canvas only pads the picture: 1920x1080 at par 1 in a square output gives 1920x1920 and a
  // cover of 1.778.
  double x = std::max(src_h * g.waspect, g.vsz.x);
  g.csz_x = int(std::floor(x + 0.5));
  g.csz_y = int(std::floor(x / g.waspect + 0.5));
  g.cover = std::max(g.csz_x / g.vsz.x, g.csz_y / g.vsz.y);
  // Fill 0 leaves the scale at 1 and fill 1 reaches cover; each unit of zoom doubles it.
  g.k = (1.0 + (g.cover - 1.0) * p.fill) * std::exp2(p.zoom);
  g.psz = {g.vsz.x * g.k, g.vsz.y * g.k};
  if (g.k == 1.0) {
    // An untouched picture lands on whole texels.
    g.o = {std::floor((g.csz_x - g.vsz.x) * 0.5), std::floor((g.csz_y - g.vsz.y) * 0.5)};
  } else {
    g.o = {(g.csz_x - g.psz.x) * 0.5, (g.csz_y - g.psz.y) * 0.5};
  }
  // Pan counts in scaled picture sizes, so 0.5 shifts by half the picture.
  g.o.x += p.panx * g.psz.x;
  g.o.y += p.pany * g.psz.y;
  return g;
}

OutputRect picture_on_output(const ContinuationGeometry& g, int out_w, int out_h) {
  const double sx = std::max(out_w, 1) / double(std::max(g.csz_x, 1));
  const double sy = std::max(out_h, 1) / double(std::max(g.csz_y, 1));
  return {g.o.x * sx, g.o.y * sy, g.psz.x * sx, g.psz.y * sy};
}

OutputRect snapped(const OutputRect& r) {
  double x0 = std::round(r.x), y0 = std::round(r.y);
  // Rounding edges, not the width: x 0.4 with w 10.2 spans 0 to 11.
  return {x0, y0, std::round(r.x + r.w) - x0, std::round(r.y + r.h) - y0};
}

PixelSize picture_render_size(const OutputRect& on_output, double max_pixels) {
  OutputRect r = snapped(on_output);
  double w = std::max(r.w, 1.0), h = std::max(r.h, 1.0);
  if (w * h > max_pixels && max_pixels >= 1.0) {
    // The root spreads the cut over both sides: 4000x2000 under a limit of 2,000,000 gives 0.5, so
    // 2000x1000.
    double f = std::sqrt(max_pixels / (w * h));
    w = std::max(1.0, std::floor(w * f));
    h = std::max(1.0, std::floor(h * f));
  }
  // Guards against sizes an int cannot hold (NaN included).
  if (!(w < 1e6)) w = 1;
  if (!(h < 1e6)) h = 1;
  return {int(w), int(h)};
}

std::optional<PixelPoint> whole_pixel_place(const OutputRect& on_output, PixelSize size, int out_w, int out_h) {
  OutputRect r = snapped(on_output);
  if (r.w != size.w || r.h != size.h) return std::nullopt;
  if (r.x < 0 || r.y < 0 || r.x + r.w > out_w || r.y + r.h > out_h) return std::nullopt;
  return PixelPoint{int(r.x), int(r.y)};
}

double max_picture_pixels(int out_w, int out_h) {
  return 2.0 * std::max(out_w, 1) * double(std::max(out_h, 1));
}

}  // namespace vorla::ambient
