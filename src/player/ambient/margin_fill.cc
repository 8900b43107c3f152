/*
 * Paints the part of a frame outside the picture, in one colour or with a blurred, enlarged copy
 * of the picture. Both fills clip the picture first and walk the margins with for_each_margin_run.
 * For the blur, prepare derives the grid, kernel and lookup tables from sizes and radius, and
 * render then averages picture pixels into cells, blurs the cells in two passes and interpolates
 * them into the margins. Source pixels are read only inside the picture and written only outside
 * it, so the frame serves as both input and output.
 */
#include "player/ambient/margin_fill.h"

#include <cmath>

namespace vorla::ambient {

double clamp_blur_radius(double radius) {
  // The argument order matters for NaN: its comparison with the minimum is false, so std::max
  // returns the minimum.
  return std::min(kMaxBlurRadius, std::max(kMinBlurRadius, radius));
}

Rect clip_to_frame(Rect r, int width, int height) {
  int x0 = std::clamp(r.x, 0, width), y0 = std::clamp(r.y, 0, height);
  // The sum is taken in 64 bits so that a large x plus width cannot overflow. A rectangle at x -10
  // with width 50 keeps its visible part, 0 to 40.
  int x1 = std::clamp(int(std::min<long long>((long long)r.x + std::max(r.w, 0), width)), 0, width);
  int y1 = std::clamp(int(std::min<long long>((long long)r.y + std::max(r.h, 0), height)), 0, height);
  return {x0, y0, std::max(0, x1 - x0), std::max(0, y1 - y0)};
}

namespace {

// Calls fn(y, x0, x1) for each run of margin pixels [x0, x1) in rows [y0, y1).
template <typename F>
void for_each_margin_run(const Rect& r, int width, int y0, int y1, F fn) {
  for (int y = y0; y < y1; ++y) {
    // A picture spanning 20 to 80 in a 100-pixel row yields the runs [0, 20) and [80, 100); an
    // empty picture yields whole rows.
    if (r.w > 0 && y >= r.y && y < r.y + r.h) {
      if (r.x > 0) fn(y, 0, r.x);
      if (r.x + r.w < width) fn(y, r.x + r.w, width);
    } else {
      fn(y, 0, width);
    }
  }
}

}  // namespace

void fill_margins_colour(const MutableImageView& frame, Rect picture, Colour c) {
  Rect r = clip_to_frame(picture, frame.width, frame.height);
  for_each_margin_run(r, frame.width, 0, frame.height, [&](int y, int x0, int x1) {
    std::uint8_t* p = frame.row(y) + 4 * std::size_t(x0);
    for (int x = x0; x < x1; ++x, p += 4) {
      p[0] = c.b;
      p[1] = c.g;
      p[2] = c.r;
      p[3] = 255;
    }
  });
}

void BlurFill::prepare(const Key& key) {
  // Everything below depends on the key alone, so frames with an unchanged layout and radius reuse
  // the tables.
  if (have_key_ && key == key_) return;
  key_ = key;
  have_key_ = true;
  const double sigma = key.radius / 2.0;
  // Radius 64 gives sigma 32 and cells of 16 pixels, hence a sigma of 2 cells, a reach of 6 and 7
  // kernel entries.
  cell_ = std::max(4, int(key.radius / 4.0));
  // Rounded up so that a partial cell covers the last pixels of the frame.
  const int gw = (key.w + cell_ - 1) / cell_, gh = (key.h + cell_ - 1) / cell_;
  cells_.resize(gw, gh);
  pass_.resize(gw, gh);
  blurred_.resize(gw, gh);

  const double cell_sigma = sigma / cell_;
  const int reach = std::max(1, int(std::ceil(3.0 * cell_sigma)));
  kernel_.assign(std::size_t(reach) + 1, 0.0f);
  double sum = 0;
  for (int i = 0; i <= reach; ++i) {
    double v = std::exp(-0.5 * (i / cell_sigma) * (i / cell_sigma));
    kernel_[i] = float(v);
    // Weights off the centre apply on both sides and count twice, so the normalised kernel keeps
    // brightness unchanged.
    sum += i == 0 ? v : 2 * v;
  }
  for (float& k : kernel_) k = float(k / sum);

  // Cells deeper inside the picture than the blur reaches (plus the
  // bilinear read-back) never show in a margin.
  const Rect& r = key.r;
  const int guard = reach + 2;
  // With cells of 16, reach 6 and a picture from 320 to 1600, columns 28 to 91 are skipped. A
  // small picture puts the start past the end, and nothing is skipped.
  skip_x0_ = (r.x + cell_ - 1) / cell_ + guard;
  skip_x1_ = (r.x + r.w) / cell_ - 1 - guard;
  skip_y0_ = (r.y + cell_ - 1) / cell_ + guard;
  skip_y1_ = (r.y + r.h) / cell_ - 1 - guard;

  // The cover image: the picture scaled by s about the frame's centre. Each
  // cell averages the picture pixels under it.
  const double s = std::max(double(key.w) / r.w, double(key.h) / r.h);
  auto spans = [&](std::vector<Span>& out, int cells, int frame_size, int lo, int size) {
    // The picture coordinate shown at the frame's first pixel. A 1440x1080 picture in a 1920x1080
    // frame has s = 1.333, so its rows start at 540 - 405 = 135.
    const double origin = lo + size / 2.0 - frame_size / 2.0 / s;
    out.resize(cells);
    for (int c = 0; c < cells; ++c) {
      double p0 = origin + double(c) * cell_ / s, p1 = origin + double(c + 1) * cell_ / s;
      Span& sp = out[c];
      sp.begin = std::clamp(int(std::floor(p0)), lo, lo + size - 1);
      // Each span keeps at least one pixel and stays inside the picture, so the sample count in
      // render cannot be zero.
      sp.end = std::clamp(int(std::ceil(p1)), sp.begin + 1, lo + size);
      // A span of 40 pixels gets step 3 and 14 samples.
      sp.step = (sp.end - sp.begin + 15) / 16;  // at most 16 samples a side
    }
  };
  spans(col_spans_, gw, key.w, r.x, r.w);
  spans(row_spans_, gh, key.h, r.y, r.h);

  col_taps_.resize(key.w);
  for (int x = 0; x < key.w; ++x) col_taps_[x] = linear_tap((x + 0.5) / cell_, gw);
  col_run_end_.resize(key.w);
  // Goes from right to left because each column takes over its right neighbour's run end. With
  // 16-pixel cells the first runs are [0, 8) and [8, 24).
  for (int x = key.w - 1; x >= 0; --x) {
    const bool same = x + 1 < key.w && col_taps_[x + 1].i0 == col_taps_[x].i0 &&
                      col_taps_[x + 1].i1 == col_taps_[x].i1;
    col_run_end_[x] = same ? col_run_end_[x + 1] : x + 1;
  }
  row_taps_.resize(key.h);
  for (int y = 0; y < key.h; ++y) row_taps_[y] = linear_tap((y + 0.5) / cell_, gh);
}

void BlurFill::render(const MutableImageView& frame, Rect picture, double radius,
                      WorkerPool& pool) {
  const Rect r = clip_to_frame(picture, frame.width, frame.height);
  // Must precede prepare, which divides by the picture's width and height.
  if (r.w == 0 || r.h == 0) {
    fill_margins_colour(frame, r);
    return;
  }
  if (r.w == frame.width && r.h == frame.height) return;
  prepare({frame.width, frame.height, r, clamp_blur_radius(radius)});
  const int gw = cells_.width, gh = cells_.height;
  const std::size_t margin_pixels =
      std::size_t(frame.width) * std::size_t(frame.height) - std::size_t(r.w) * std::size_t(r.h);
  const int lanes = pool.lanes_for(margin_pixels, kBlurPixelsPerLane);

  // 1. Box averages of the cover image, for the cells that matter.
  pool.parallel_for(gh, [&](int j0, int j1) {
    for (int j = j0; j < j1; ++j) {
      const Span sy = row_spans_[j];
      const bool row_inner = j >= skip_y0_ && j <= skip_y1_;
      F4* out = cells_.row(j);
      for (int i = 0; i < gw; ++i) {
        // Skipped cells keep whatever they held before; the guard keeps them out of the margins'
        // reach.
        if (row_inner && i >= skip_x0_ && i <= skip_x1_) continue;
        const Span sx = col_spans_[i];
        // At most 16 x 16 samples: the sums fit the 16-bit lanes.
        std::uint32_t rb = 0, ga = 0;
        int n = 0;
        for (int y = sy.begin; y < sy.end; y += sy.step) {
          const std::uint8_t* p = frame.row(y);
          for (int x = sx.begin; x < sx.end; x += sx.step, ++n) {
            std::uint32_t px = load_u32(p + 4 * std::size_t(x));
            rb += px & 0x00ff00ffu;
            ga += (px >> 8) & 0x00ff00ffu;
          }
        }
        // Blue and green sit in the low halves and red in the high half of rb, which restores the
        // B, G, R lane order.
        out[i] = F4{float(rb & 0xffff), float(ga & 0xffff), float(rb >> 16), 0.0f} *
                 (1.0f / float(n));
      }
    }
  }, lanes);

  // 2. The Gaussian over the cells, horizontally then vertically, edges clamped.
  const int k = int(kernel_.size()) - 1;
  pool.parallel_for(gh, [&](int j0, int j1) {
    for (int j = j0; j < j1; ++j) {
      const F4* in = cells_.row(j);
      F4* out = pass_.row(j);
      for (int i = 0; i < gw; ++i) {
        F4 acc = in[i] * kernel_[0];
        for (int t = 1; t <= k; ++t)
          acc += (in[std::max(0, i - t)] + in[std::min(gw - 1, i + t)]) * kernel_[t];
        out[i] = acc;
      }
    }
  }, lanes);
  // Reads rows of pass_ from neighbouring bands, so it needs the whole horizontal result.
  pool.parallel_for(gh, [&](int j0, int j1) {
    for (int j = j0; j < j1; ++j) {
      F4* out = blurred_.row(j);
      const F4* centre = pass_.row(j);
      for (int i = 0; i < gw; ++i) out[i] = centre[i] * kernel_[0];
      for (int t = 1; t <= k; ++t) {
        const F4* up = pass_.row(std::max(0, j - t));
        const F4* down = pass_.row(std::min(gh - 1, j + t));
        for (int i = 0; i < gw; ++i) out[i] += (up[i] + down[i]) * kernel_[t];
      }
    }
  }, lanes);

  // 3. Bilinear read-back into the margins, a row of cells interpolated once per pixel row.
  const int chunks = std::min(frame.height, lanes * 4);
  // One line of cells per chunk, so chunks running in parallel do not share scratch space.
  scratch_.resize(std::size_t(gw) * chunks);
  pool.parallel_for(chunks, [&](int c0, int c1) {
    for (int c = c0; c < c1; ++c) {
      F4* line = &scratch_[std::size_t(gw) * c];
      // Neighbouring chunks use the same formula for their common edge, leaving no gap or overlap:
      // 1080 rows in 16 chunks give 0 to 67, then 67 to 135.
      int y0 = int(std::int64_t(frame.height) * c / chunks);
      int y1 = int(std::int64_t(frame.height) * (c + 1) / chunks);
      int line_y = -1;
      for_each_margin_run(r, frame.width, y0, y1, [&](int y, int x0, int x1) {
        // The right margin of a row reuses the line interpolated for the left one.
        if (line_y != y) {
          const LinearTap ty = row_taps_[y];
          const F4 *a = blurred_.row(ty.i0), *b = blurred_.row(ty.i1);
          for (int i = 0; i < gw; ++i) line[i] = lerp(a[i], b[i], ty.f);
          line_y = y;
        }
        // Pixels between the same two cells mix them with their own
        // fraction: the difference is taken once per run of them.
        std::uint8_t* p = frame.row(y) + 4 * std::size_t(x0);
        // Starting at x0 makes the first lookup load its cells. Later calls must go in ascending
        // x, since only reaching run_end reloads them.
        int run_end = x0;
        F4 a = {}, d = {};
        auto at = [&](int x) {
          if (x >= run_end) {
            const LinearTap tx = col_taps_[x];
            a = line[tx.i0];
            d = line[tx.i1] - a;
            run_end = col_run_end_[x];
          }
          return a + d * col_taps_[x].f;
        };
        int x = x0;
        for (; x + 4 <= x1; x += 4, p += 16) {
          const F4 c0 = at(x), c1 = at(x + 1), c2 = at(x + 2), c3 = at(x + 3);
          store_bgrx4(p, c0, c1, c2, c3);
        }
        for (; x < x1; ++x, p += 4) store_bgrx(p, at(x));
      });
    }
  }, lanes);
}

}  // namespace vorla::ambient
