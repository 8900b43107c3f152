// The margin fills used while the continuation is not installed: libmpv
// has framed the picture itself (panscan, zoom, pan, keepaspect) and left
// black bars; these draw the bars as a plain colour or as a blur of the
// picture.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "player/ambient/float_image.h"
#include "player/ambient/image.h"
#include "player/ambient/worker_pool.h"

namespace vorla::ambient {

inline constexpr double kMinBlurRadius = 4.0;
inline constexpr double kMaxBlurRadius = 512.0;
// Margin pixels one lane of the pool blurs per frame, about a millisecond
// of work: the margins of a window up to about 2560x1080 need no other
// thread.
inline constexpr std::size_t kBlurPixelsPerLane = 1'000'000;
// Used until the front end sends a radius of its own.
inline constexpr double kDefaultBlurRadius = 64.0;

// The blur radius clamped to 4..512 (2 gives 4, 1000 gives 512; NaN gives 4).
double clamp_blur_radius(double radius);

struct Colour {
  std::uint8_t r = 0, g = 0, b = 0;
};

// The picture rectangle clipped to the frame.
Rect clip_to_frame(Rect picture, int width, int height);

// Paints every pixel of `frame` outside `picture` with `colour`.
void fill_margins_colour(const MutableImageView& frame, Rect picture, Colour colour = {});

// The blur fill: the picture (what libmpv drew inside `picture`) scaled to
// cover the whole frame, keeping its aspect, and blurred with a Gaussian
// of sigma = radius / 2 pixels, shown in the margins. The work happens on
// a grid of cells of about radius / 4 pixels (at least 4): cells are box
// averages of the picture, blurred with sigma of about 2 cells, and read
// back bilinearly; only cells that reach the margins are computed.
class BlurFill {
 public:
  // `radius` is clamped to 4..512. An empty picture leaves black margins.
  void render(const MutableImageView& frame, Rect picture, double radius, WorkerPool& pool);

 private:
  struct Key {
    int w = 0, h = 0;
    Rect r;
    double radius = 0;
    bool operator==(const Key& o) const {
      return w == o.w && h == o.h && r.x == o.r.x && r.y == o.r.y && r.w == o.r.w &&
             r.h == o.r.h && radius == o.radius;
    }
  };
  void prepare(const Key& key);

  Key key_;
  bool have_key_ = false;
  int cell_ = 4;                 // cell size in pixels
  int skip_x0_ = 0, skip_x1_ = -1, skip_y0_ = 0, skip_y1_ = -1;  // cells not needed
  std::vector<float> kernel_;    // one side of the cells' Gaussian, centre first
  struct Span {
    int begin = 0, end = 0, step = 1;  // picture pixels under a cell, sampled every step
  };
  std::vector<Span> col_spans_, row_spans_;
  std::vector<LinearTap> col_taps_, row_taps_;
  std::vector<int> col_run_end_;  // per column: the end of its run of columns with the same cells
  FloatImage cells_, pass_, blurred_;
  std::vector<F4> scratch_;
};

}  // namespace vorla::ambient
