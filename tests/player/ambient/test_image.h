// A BGRx picture owned by a test, with helpers to paint and read it.
#pragma once

#include <cstdint>
#include <vector>

#include "player/ambient/image.h"

namespace vorla::ambient::testing {

// The members follow the byte order in memory, so Bgr{0, 0, 200} is red.
struct Bgr {
  int b = 0, g = 0, r = 0;
  int sum() const { return b + g + r; }
  bool operator==(const Bgr&) const = default;
};

class TestImage {
 public:
  // pad adds unused bytes to each row: 400 pixels with a pad of 8 give a stride of 1608. Every
  // byte starts at zero, so an unpainted image is black.
  TestImage(int w, int h, std::size_t pad = 0)
      : w_(w), h_(h), stride_(std::size_t(w) * 4 + pad), px_(stride_ * std::size_t(h), 0) {}

  int width() const { return w_; }
  int height() const { return h_; }
  ImageView view() const { return {px_.data(), w_, h_, stride_}; }
  MutableImageView mut() { return {px_.data(), w_, h_, stride_}; }

  std::uint8_t* at(int x, int y) { return px_.data() + std::size_t(y) * stride_ + std::size_t(x) * 4; }
  const std::uint8_t* at(int x, int y) const {
    return px_.data() + std::size_t(y) * stride_ + std::size_t(x) * 4;
  }
  Bgr bgr(int x, int y) const {
    const std::uint8_t* p = at(x, y);
    return {p[0], p[1], p[2]};
  }
  // Writes the fourth byte too, so painting without a filler resets it to 0.
  void set(int x, int y, Bgr c, int filler = 0) {
    std::uint8_t* p = at(x, y);
    p[0] = std::uint8_t(c.b);
    p[1] = std::uint8_t(c.g);
    p[2] = std::uint8_t(c.r);
    p[3] = std::uint8_t(filler);
  }
  // x1 and y1 are exclusive ends, not a size: 100 to 200 paints columns 100..199. Nothing is
  // clipped, so the rectangle must lie inside the image.
  void fill_rect(int x0, int y0, int x1, int y1, Bgr c) {
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) set(x, y, c);
  }

 private:
  int w_, h_;
  std::size_t stride_;
  std::vector<std::uint8_t> px_;
};

}  // namespace vorla::ambient::testing
