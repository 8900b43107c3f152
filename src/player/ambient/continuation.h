// Draws the ambient continuation: the picture placed by the continuation
// geometry and every margin pixel filled with the mirrored, blurred,
// darkened continuation of the picture.
#pragma once

#include <cstdint>
#include <vector>

#include "player/ambient/blur_pyramid.h"
#include "player/ambient/geometry.h"
#include "player/ambient/image.h"
#include "player/ambient/params.h"
#include "player/ambient/worker_pool.h"

namespace vorla::ambient {

// The margin factors at distance d (in picture heights) from the picture:
// t mixes near to far blur, s mixes the sharp mirror to the blur, g is the
// brightness (strength towards 0.92 near the edge, faded out at reach,
// times dim).
struct MarginFactors {
  float t = 0, s = 0, g = 0;
};
MarginFactors margin_factors(double d, const ContinuationParams& p);

class ContinuationRenderer {
 public:
  // Fills all of `out`. The geometry is that of a source of src_w x src_h
  // texels (and p.par); its canvas is mapped onto the output (libmpv would
  // stretch it over the window with keepaspect=no). `picture` is the whole
  // picture at any resolution: the source's own texels, or the picture
  // rendered at its size on the output. Each output pixel is evaluated at
  // its own centre; a picture of exactly its snapped rectangle's size (see
  // geometry.h) lands there texel for texel. Such a picture may also be a
  // view of `out` at that place (rendered there): it is then left as it is.
  // It runs on at most `lanes` lanes of the pool (0: all).
  void render(const ImageView& picture, int src_w, int src_h, const BlurPyramid& blur,
              const MutableImageView& out, const ContinuationParams& p, WorkerPool& pool,
              int lanes = 0);
  // The picture at the source's own size.
  void render(const ImageView& picture, const BlurPyramid& blur, const MutableImageView& out,
              const ContinuationParams& p, WorkerPool& pool, int lanes = 0) {
    render(picture, picture.width, picture.height, blur, out, p, pool, lanes);
  }

 private:
  // A picture lookup along one axis with an 8-bit fraction.
  struct PackedTap {
    int i0 = 0, i1 = 0;
    std::uint32_t f = 0;  // 0..256
  };
  // A side-margin pixel's weights when its row lies inside the picture:
  // of the two near and two far texels (mix, strength, fade and dim folded
  // in) and of the sharp mirror, each in all four lanes.
  struct SideWeights {
    F4 n0, n1, f0, f1, mirror;
  };
  // Side-margin columns that read the same texels of the blurs' rows and
  // the same terms: within a run, a row's texels are loaded once.
  struct SideRun {
    int x0 = 0, x1 = 0;
    int n0 = 0, n1 = 0, f0 = 0, f1 = 0;
    // Whether the near blur, the far blur and the mirror weigh in at all:
    // far from the picture only the far blur does.
    bool near = true, far = true, mirror = true;
  };
  // Lookups for each output column (or row).
  struct Axis {
    std::vector<std::uint8_t> inside;  // the picture covers this column
    std::vector<float> dist;           // distance outside the picture, in picture heights
    std::vector<PackedTap> src;        // picture at uv (inside) or at the mirrored position
    std::vector<LinearTap> near, far;  // blurs at the mirrored position
    std::vector<MarginFactors> factors;  // when the other axis lies inside the picture
    std::vector<SideWeights> side;       // columns only
    std::vector<SideRun> runs;           // columns only: the side margins, left to right
    // Columns only: the spans of picture texels [first, last] the mirror
    // reads, fetched ahead of the rows that need them (the picture is
    // fresh from libmpv, rarely in the cache).
    std::vector<std::pair<int, int>> mirror_texels;
    int first = -1, last = -2;         // inside range
    bool copy = false;                 // inside maps onto consecutive texels, no blending
  };
  struct Key {
    int pic_w = 0, pic_h = 0, src_w = 0, src_h = 0, out_w = 0, out_h = 0;
    ContinuationParams p;
    bool operator==(const Key&) const = default;
  };

  // The picture covers [x, x + size) of the output axis (output pixels)
  // with src_n texels of `picture`.
  void build_axis(Axis& a, int out_n, double x, double size, int src_n, int near_n, int far_n,
                  double to_heights, const ContinuationParams& p);
  void build_side_mix(Axis& a);
  void build_corner_table(const ContinuationParams& p);
  MarginFactors corner_factors(float d) const;
  void render_rows(int y0, int y1, F4* scratch, std::uint32_t* line, const ImageView& picture,
                   const BlurPyramid& blur, const MutableImageView& out) const;

  Key key_;
  bool have_key_ = false;
  Axis cols_, rows_;
  // Margin factors over 0..reach for pixels off both axes (corners).
  std::vector<MarginFactors> corner_table_;
  float corner_scale_ = 0;  // table index per picture height
  std::vector<F4> scratch_;            // blurs along a row and side colours, per chunk
  std::vector<std::uint32_t> lines_;   // picture rows mixed vertically, per chunk
};

}  // namespace vorla::ambient
