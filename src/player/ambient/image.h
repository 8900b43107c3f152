// Views of 32-bit pixel buffers in libmpv's "bgr0" layout (bytes B, G, R,
// unused; rows from the top; stride in bytes). The views own nothing.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vorla::ambient {

struct ImageView {
  const std::uint8_t* data = nullptr;
  int width = 0, height = 0;
  std::size_t stride = 0;

  const std::uint8_t* row(int y) const { return data + std::size_t(y) * stride; }
};

struct MutableImageView {
  std::uint8_t* data = nullptr;
  int width = 0, height = 0;
  std::size_t stride = 0;

  std::uint8_t* row(int y) const { return data + std::size_t(y) * stride; }
  operator ImageView() const { return {data, width, height, stride}; }
};

// True when the view has positive sizes, data, and a stride that holds a row.
inline bool valid(const ImageView& v) {
  return v.data && v.width > 0 && v.height > 0 && v.stride >= std::size_t(v.width) * 4;
}

// A rectangle in pixels: left, top, width, height.
struct Rect {
  int x = 0, y = 0, w = 0, h = 0;
};

}  // namespace vorla::ambient
