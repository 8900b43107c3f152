// Small float images for the compositor's intermediate textures: four
// floats per texel in the source's byte order (B, G, R, unused), values
// 0..255. F4 is a GCC/Clang vector so the per-texel arithmetic is one
// SIMD operation.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace vorla::ambient {

typedef float F4 __attribute__((vector_size(16)));

struct FloatImage {
  int width = 0, height = 0;
  std::vector<F4> texels;

  // Keeps the storage when the size shrinks or stays.
  void resize(int w, int h) {
    width = w;
    height = h;
    texels.resize(std::size_t(w) * std::size_t(h));
  }
  F4* row(int y) { return texels.data() + std::size_t(y) * std::size_t(width); }
  const F4* row(int y) const { return texels.data() + std::size_t(y) * std::size_t(width); }
};

inline F4 load_bgrx(const std::uint8_t* p) {
  return F4{float(p[0]), float(p[1]), float(p[2]), 0.0f};
}

// Rounds to the nearest 8-bit value; the fourth byte is 255 (opaque).
inline void store_bgrx(std::uint8_t* p, F4 c) {
  auto q = [](float v) { return std::uint8_t(std::min(255.0f, std::max(0.0f, v)) + 0.5f); };
  p[0] = q(c[0]);
  p[1] = q(c[1]);
  p[2] = q(c[2]);
  p[3] = 255;
}

inline F4 lerp(F4 a, F4 b, float t) { return a + (b - a) * t; }

// GLSL smoothstep.
inline float smoothstep(float e0, float e1, float x) {
  float t = std::min(1.0f, std::max(0.0f, (x - e0) / (e1 - e0)));
  return t * t * (3.0f - 2.0f * t);
}

// One axis of a bilinear lookup at a texel coordinate (texel n's centre at
// n + 0.5), clamped to the edge: value = (1 - f) * T[i0] + f * T[i1].
struct LinearTap {
  int i0 = 0, i1 = 0;
  float f = 0.0f;
};

inline LinearTap linear_tap(double coord, int size) {
  double t = coord - 0.5;
  double n = std::floor(t);
  LinearTap tap;
  tap.f = float(t - n);
  long long a = (long long)n;
  tap.i0 = int(std::clamp<long long>(a, 0, size - 1));
  tap.i1 = int(std::clamp<long long>(a + 1, 0, size - 1));
  return tap;
}

}  // namespace vorla::ambient
