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
  double x = std::max(src_h * g.waspect, g.vsz.x);
  g.csz_x = int(std::floor(x + 0.5));
  g.csz_y = int(std::floor(x / g.waspect + 0.5));
  g.cover = std::max(g.csz_x / g.vsz.x, g.csz_y / g.vsz.y);
  g.k = (1.0 + (g.cover - 1.0) * p.fill) * std::exp2(p.zoom);
  g.psz = {g.vsz.x * g.k, g.vsz.y * g.k};
  if (g.k == 1.0) {
    // An untouched picture lands on whole texels.
    g.o = {std::floor((g.csz_x - g.vsz.x) * 0.5), std::floor((g.csz_y - g.vsz.y) * 0.5)};
  } else {
    g.o = {(g.csz_x - g.psz.x) * 0.5, (g.csz_y - g.psz.y) * 0.5};
  }
  g.o.x += p.panx * g.psz.x;
  g.o.y += p.pany * g.psz.y;
  return g;
}

}  // namespace vorla::ambient
