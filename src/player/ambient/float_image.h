// Small float images for the compositor's intermediate textures: four
// floats per texel in the source's byte order (B, G, R, unused), values
// 0..255. F4 is a GCC/Clang vector so the per-texel arithmetic is one
// SIMD operation.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

typedef std::uint8_t U8x4 __attribute__((vector_size(4)));

#if defined(__SSE2__)
// The low four unsigned 16-bit lanes as floats. __builtin_convertvector
// from narrow lanes compiles to a conversion per lane.
inline F4 words_to_f4(__m128i words) {
  return F4(_mm_cvtepi32_ps(_mm_unpacklo_epi16(words, _mm_setzero_si128())));
}
#endif

// The fourth lane carries the filler byte; nothing reads it back.
inline F4 unpack_bgrx(std::uint32_t px) {
#if defined(__SSE2__)
  return words_to_f4(_mm_unpacklo_epi8(_mm_cvtsi32_si128(int(px)), _mm_setzero_si128()));
#else
  U8x4 b;
  std::memcpy(&b, &px, 4);
  return __builtin_convertvector(b, F4);
#endif
}

inline F4 load_bgrx(const std::uint8_t* p) {
  std::uint32_t px;
  std::memcpy(&px, p, 4);
  return unpack_bgrx(px);
}

// Rounds to the nearest 8-bit value, saturating; the fourth byte is 255
// (opaque).
inline std::uint32_t pack_bgrx(F4 c) {
#if defined(__SSE2__)
  __m128i q = _mm_cvttps_epi32(__m128(c + 0.5f));
  q = _mm_packs_epi32(q, q);
  q = _mm_packus_epi16(q, q);
  return std::uint32_t(_mm_cvtsi128_si32(q)) | 0xff000000u;
#else
  auto q = [](float v) { return std::uint32_t(std::min(255.0f, std::max(0.0f, v + 0.5f))); };
  return q(c[0]) | q(c[1]) << 8 | q(c[2]) << 16 | 0xff000000u;
#endif
}

inline void store_bgrx(std::uint8_t* p, F4 c) {
  std::uint32_t px = pack_bgrx(c);
  std::memcpy(p, &px, 4);
}

// Four consecutive pixels as store_bgrx gives them, packed together.
inline void store_bgrx4(std::uint8_t* p, F4 a, F4 b, F4 c, F4 d) {
#if defined(__SSE2__)
  __m128i ab = _mm_packs_epi32(_mm_cvttps_epi32(__m128(a + 0.5f)), _mm_cvttps_epi32(__m128(b + 0.5f)));
  __m128i cd = _mm_packs_epi32(_mm_cvttps_epi32(__m128(c + 0.5f)), _mm_cvttps_epi32(__m128(d + 0.5f)));
  __m128i q = _mm_or_si128(_mm_packus_epi16(ab, cd), _mm_set1_epi32(int(0xff000000u)));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), q);
#else
  store_bgrx(p, a);
  store_bgrx(p + 4, b);
  store_bgrx(p + 8, c);
  store_bgrx(p + 12, d);
#endif
}

// Asks for the cache line at p ahead of its use. On x86 an instruction
// of its own: GCC's dead-code pass removed the builtin from a loop that
// only fetched.
inline void fetch_line(const std::uint8_t* p) {
#if defined(__SSE__)
  asm volatile("prefetcht0 %0" : : "m"(*p));
#else
  __builtin_prefetch(p);
#endif
}

inline std::uint32_t load_u32(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// Linear mix of two packed pixels with an 8-bit fraction f (0..256), all
// four bytes at once, rounded: the precision of texture filtering.
inline std::uint32_t mix_packed(std::uint32_t a, std::uint32_t b, std::uint32_t f) {
  const std::uint32_t keep = 256 - f;
  std::uint32_t rb = (((a & 0x00ff00ffu) * keep + (b & 0x00ff00ffu) * f + 0x00800080u) >> 8) &
                     0x00ff00ffu;
  std::uint32_t ga = ((((a >> 8) & 0x00ff00ffu) * keep + ((b >> 8) & 0x00ff00ffu) * f +
                       0x00800080u)) &
                     0xff00ff00u;
  return rb | ga;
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
