#include "player/ambient/blur_pyramid.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vorla::ambient {
namespace {

// Adds the two taps of a bilinear sample at `coord` with `scale`.
void add_linear(AxisTaps& t, double coord, int size, float scale) {
  LinearTap tap = linear_tap(coord, size);
  t.index.push_back(tap.i0);
  t.weight.push_back(scale * (1.0f - tap.f));
  t.index.push_back(tap.i1);
  t.weight.push_back(scale * tap.f);
}

// out[y][x] = sum over (b, a) of wy[b] * wx[a] * in(y_b, x_a), with `Read`
// giving the input texel as F4.
template <typename Read>
void separable_2d(const AxisTaps& tx, const AxisTaps& ty, FloatImage& out, int y0, int y1,
                  Read read) {
  for (int y = y0; y < y1; ++y) {
    const int* iy = &ty.index[std::size_t(y) * ty.per];
    const float* wy = &ty.weight[std::size_t(y) * ty.per];
    F4* o = out.row(y);
    for (int x = 0; x < out.width; ++x) {
      const int* ix = &tx.index[std::size_t(x) * tx.per];
      const float* wx = &tx.weight[std::size_t(x) * tx.per];
      F4 sum = {0, 0, 0, 0};
      for (int b = 0; b < ty.per; ++b) {
        F4 row_sum = {0, 0, 0, 0};
        for (int a = 0; a < tx.per; ++a) row_sum += read(iy[b], ix[a]) * wx[a];
        sum += row_sum * wy[b];
      }
      o[x] = sum;
    }
  }
}

void horizontal(const AxisTaps& t, const FloatImage& in, FloatImage& out) {
  for (int y = 0; y < out.height; ++y) {
    const F4* r = in.row(y);
    F4* o = out.row(y);
    for (int x = 0; x < out.width; ++x) {
      F4 sum = {0, 0, 0, 0};
      for (int a = 0; a < t.per; ++a)
        sum += r[t.index[std::size_t(x) * t.per + a]] * t.weight[std::size_t(x) * t.per + a];
      o[x] = sum;
    }
  }
}

void vertical(const AxisTaps& t, const FloatImage& in, FloatImage& out) {
  for (int y = 0; y < out.height; ++y) {
    F4* o = out.row(y);
    for (int x = 0; x < out.width; ++x) o[x] = F4{0, 0, 0, 0};
    for (int b = 0; b < t.per; ++b) {
      const F4* r = in.row(t.index[std::size_t(y) * t.per + b]);
      float w = t.weight[std::size_t(y) * t.per + b];
      for (int x = 0; x < out.width; ++x) o[x] += r[x] * w;
    }
  }
}

typedef std::uint8_t U8x16 __attribute__((vector_size(16)));
typedef std::uint16_t U16x16 __attribute__((vector_size(32)));
typedef std::uint16_t U16x4 __attribute__((vector_size(8)));

F4 to_f4(U16x4 v) {
#if defined(__SSE2__)
  __m128i words = _mm_setzero_si128();
  std::memcpy(&words, &v, sizeof v);
  return words_to_f4(words);
#else
  return __builtin_convertvector(v, F4);
#endif
}

// The first reduction when the picture divides by 4: each texel is the
// mean of a 4x4 block, summed in 16-bit lanes.
void box_quarter_exact(const ImageView& picture, FloatImage& out, int y0, int y1) {
  for (int y = y0; y < y1; ++y) {
    const std::uint8_t* r[4];
    for (int k = 0; k < 4; ++k) r[k] = picture.row(4 * y + k);
    F4* o = out.row(y);
    for (int x = 0; x < out.width; ++x) {
      U16x16 sum = {};
      for (int k = 0; k < 4; ++k) {
        U8x16 block;
        std::memcpy(&block, r[k] + 16 * std::size_t(x), 16);
        sum += __builtin_convertvector(block, U16x16);
      }
      U16x4 parts[4];
      std::memcpy(parts, &sum, sizeof parts);
      o[x] = to_f4(parts[0] + parts[1] + parts[2] + parts[3]) * (1.0f / 16);
    }
  }
}

// The first reduction of a picture at another resolution than the source:
// each texel is the mean of four picture pixels (the nearest to its
// samples, each weighing a half per axis), summed in 16-bit lanes. The
// same sums in floats would be exact too, so the texels are the same.
void box_quarter_nearest(const ImageView& picture, const AxisTaps& tx, const AxisTaps& ty, FloatImage& out,
                         int y0, int y1) {
  // The picture is fresh from libmpv, rarely in this core's cache: the
  // next texel row's two picture rows are fetched while this one is read.
  const std::size_t row_bytes = 4 * std::size_t(picture.width);
  auto fetch = [&](int y) {
    for (int k = 0; k < 2; ++k) {
      const std::uint8_t* r = picture.row(ty.index[2 * std::size_t(y) + k]);
      for (std::size_t b = 0; b < row_bytes; b += 64) fetch_line(r + b);
    }
  };
  for (int y = y0; y < y1; ++y) {
    if (y + 1 < y1) fetch(y + 1);
    const std::uint8_t* r0 = picture.row(ty.index[2 * std::size_t(y)]);
    const std::uint8_t* r1 = picture.row(ty.index[2 * std::size_t(y) + 1]);
    F4* o = out.row(y);
    for (int x = 0; x < out.width; ++x) {
      const std::size_t a = 4 * std::size_t(tx.index[2 * std::size_t(x)]);
      const std::size_t b = 4 * std::size_t(tx.index[2 * std::size_t(x) + 1]);
#if defined(__SSE2__)
      // The generic form below converts lane by lane.
      const __m128i zero = _mm_setzero_si128();
      const __m128i top = _mm_unpacklo_epi32(_mm_cvtsi32_si128(int(load_u32(r0 + a))),
                                             _mm_cvtsi32_si128(int(load_u32(r0 + b))));
      const __m128i bottom = _mm_unpacklo_epi32(_mm_cvtsi32_si128(int(load_u32(r1 + a))),
                                                _mm_cvtsi32_si128(int(load_u32(r1 + b))));
      __m128i sum = _mm_add_epi16(_mm_unpacklo_epi8(top, zero), _mm_unpacklo_epi8(bottom, zero));
      sum = _mm_add_epi16(sum, _mm_srli_si128(sum, 8));
      o[x] = words_to_f4(sum) * 0.25f;
#else
      U8x4 p[4];
      std::memcpy(&p[0], r0 + a, 4);
      std::memcpy(&p[1], r0 + b, 4);
      std::memcpy(&p[2], r1 + a, 4);
      std::memcpy(&p[3], r1 + b, 4);
      U16x4 sum = __builtin_convertvector(p[0], U16x4) + __builtin_convertvector(p[1], U16x4) +
                  __builtin_convertvector(p[2], U16x4) + __builtin_convertvector(p[3], U16x4);
      o[x] = __builtin_convertvector(sum, F4) * 0.25f;
#endif
    }
  }
}

void reduce(const AxisTaps& tx, const AxisTaps& ty, const FloatImage& in, FloatImage& out) {
  separable_2d(tx, ty, out, 0, out.height, [&](int y, int x) { return in.row(y)[x]; });
}

}  // namespace

int quarter(int size) { return std::max(1, size / 4); }

void box_reduce_taps(int in_size, int out_size, AxisTaps& t, double texel) {
  t.index.clear();
  t.weight.clear();
  double ratio = double(in_size) / out_size;
  // A picture rendered at another size than the source's has been scaled
  // by libmpv (interpolated up, or area-averaged down): its pixel nearest
  // each sample already holds what the sample between the source's texels
  // would read. Half the reads, no blending.
  const bool scaled = texel != 1.0;
  t.per = scaled ? 2 : 4;
  for (int i = 0; i < out_size; ++i) {
    double c = (i + 0.5) * ratio;
    for (double at : {c - texel, c + texel}) {
      if (scaled) {
        t.index.push_back(int(std::clamp<long long>((long long)std::floor(at), 0, in_size - 1)));
        t.weight.push_back(0.5f);
      } else {
        add_linear(t, at, in_size, 0.5f);
      }
    }
  }
}

void gaussian_taps(int size, AxisTaps& t) {
  static constexpr double kOffset[] = {-3.2308, -1.3846, 0.0, 1.3846, 3.2308};
  static constexpr float kWeight[] = {0.0703f, 0.3162f, 0.2270f, 0.3162f, 0.0703f};
  t.per = 10;
  t.index.clear();
  t.weight.clear();
  for (int i = 0; i < size; ++i)
    for (int s = 0; s < 5; ++s) add_linear(t, i + 0.5 + kOffset[s], size, kWeight[s]);
}

void BlurPyramid::prepare(int w, int h, int src_w, int src_h) {
  if (w == w_ && h == h_ && src_w == src_w_ && src_h == src_h_) return;
  w_ = w;
  h_ = h;
  src_w_ = src_w;
  src_h_ = src_h;
  q_.resize(quarter(src_w), quarter(src_h));
  s_.resize(quarter(q_.width), quarter(q_.height));
  e_.resize(quarter(s_.width), quarter(s_.height));
  sh_.resize(s_.width, s_.height);
  near_.resize(s_.width, s_.height);
  eh_.resize(e_.width, e_.height);
  far_.resize(e_.width, e_.height);
  box_reduce_taps(w, q_.width, qx_, double(w) / src_w);
  box_reduce_taps(h, q_.height, qy_, double(h) / src_h);
  box_reduce_taps(q_.width, s_.width, sx_);
  box_reduce_taps(q_.height, s_.height, sy_);
  box_reduce_taps(s_.width, e_.width, ex_);
  box_reduce_taps(s_.height, e_.height, ey_);
  gaussian_taps(s_.width, gsx_);
  gaussian_taps(s_.height, gsy_);
  gaussian_taps(e_.width, gex_);
  gaussian_taps(e_.height, gey_);
}

void BlurPyramid::build(const ImageView& picture, int src_w, int src_h, WorkerPool& pool, int lanes) {
  prepare(picture.width, picture.height, std::max(src_w, 1), std::max(src_h, 1));
  // The first reduction reads every texel of the picture: the only part
  // worth spreading over the pool.
  const bool exact = picture.width == src_w_ && picture.height == src_h_ &&
                     picture.width == 4 * q_.width && picture.height == 4 * q_.height;
  // A picture at another size than the source on both axes: its first
  // reduction reads the nearest pixels (box_reduce_taps).
  const bool nearest = picture.width != src_w_ && picture.height != src_h_;
  pool.parallel_for(q_.height, [&](int y0, int y1) {
    if (exact) {
      box_quarter_exact(picture, q_, y0, y1);
    } else if (nearest) {
      box_quarter_nearest(picture, qx_, qy_, q_, y0, y1);
    } else {
      separable_2d(qx_, qy_, q_, y0, y1,
                   [&](int y, int x) { return load_bgrx(picture.row(y) + std::size_t(x) * 4); });
    }
  }, lanes);
  reduce(sx_, sy_, q_, s_);
  reduce(ex_, ey_, s_, e_);
  horizontal(gsx_, s_, sh_);
  vertical(gsy_, sh_, near_);
  horizontal(gex_, e_, eh_);
  vertical(gey_, eh_, far_);
}

}  // namespace vorla::ambient
