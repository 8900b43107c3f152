// The continuation's two blurred copies of the picture: the near blur (a
// 1/16 reduction by two 4x4 box passes, then a five-sample separable
// Gaussian) and the far blur (a 1/64 reduction, then the same Gaussian).
#pragma once

#include <vector>

#include "player/ambient/float_image.h"
#include "player/ambient/image.h"
#include "player/ambient/worker_pool.h"

namespace vorla::ambient {

// Per output texel of one axis: the source indices and weights that the
// filter combines (a fixed number per texel).
struct AxisTaps {
  int per = 0;
  std::vector<int> index;
  std::vector<float> weight;
};

// The 4x4 box: four bilinear samples at texel offsets (-1,-1), (1,-1),
// (-1,1), (1,1) around the output texel's centre, averaged. On sizes that
// divide by 4 this is the plain mean of the 4x4 block. `texel` is the size
// of one source texel in input texels when the input is the picture at
// another resolution than the source's (the offsets scale with it, and
// each sample reads the nearest input texel of that picture, which libmpv
// has already interpolated or averaged).
void box_reduce_taps(int in_size, int out_size, AxisTaps& taps, double texel = 1.0);

// The Gaussian of sigma about 2 texels from five bilinear samples:
// 0.2270 at the centre, 0.3162 at +-1.3846, 0.0703 at +-3.2308 texels.
void gaussian_taps(int size, AxisTaps& taps);

// Size of a reduced texture: the size divided by 4, rounded down, at least 1.
int quarter(int size);

class BlurPyramid {
 public:
  // Rebuilds every level from `picture` (valid, in bgr0) on at most
  // `lanes` lanes of the pool (0: all). Storage is kept between calls of
  // the same picture size.
  void build(const ImageView& picture, WorkerPool& pool, int lanes = 0) {
    build(picture, picture.width, picture.height, pool, lanes);
  }
  // The same for a picture that shows a source of src_w x src_h texels at
  // another resolution (rendered at its size on the screen): the levels
  // have the source's sizes (1/4, 1/16, 1/64 of it), so the blur looks the
  // same whatever the screen size, and the first reduction samples the
  // picture where the source's texels would lie. Its cost follows the
  // source's size, not the picture's.
  void build(const ImageView& picture, int src_w, int src_h, WorkerPool& pool, int lanes = 0);

  const FloatImage& near() const { return near_; }
  const FloatImage& far() const { return far_; }

 private:
  void prepare(int w, int h, int src_w, int src_h);

  int w_ = 0, h_ = 0, src_w_ = 0, src_h_ = 0;
  AxisTaps qx_, qy_, sx_, sy_, ex_, ey_;   // box passes
  AxisTaps gsx_, gsy_, gex_, gey_;         // Gaussians at 1/16 and 1/64
  FloatImage q_, s_, e_, sh_, near_, eh_, far_;
};

}  // namespace vorla::ambient
