/*
 * Works out thumbnail dimensions and packs a picture into reply bytes.
 */
#include "player/thumbs/image.h"

#include <algorithm>
#include <cmath>

namespace vorla::player {

std::uint32_t clamp_thumb_width(std::uint32_t width) { return std::clamp(width, kThumbMinWidth, kThumbMaxWidth); }

ThumbSize thumb_size(std::uint32_t width, double aspect) {
  std::uint64_t w = clamp_thumb_width(width);
  // Rounds up to a multiple of 16: 100 becomes 112, 640 stays.
  w = (w + 15) / 16 * 16;
  const double cap = double(w * kThumbMaxHeightPerWidth);
  double h = double(w) / aspect;
  // NaN and negative heights count as 0; the cap also takes infinity.
  if (!(h >= 0)) h = 0;
  h = std::round(std::min(h, cap));
  auto height = static_cast<std::uint64_t>(h);
  // Heights below 3 become 2, and odd ones lose one: width 112 at aspect 1.78 gives 63, then 62.
  if (height < 3) height = 2;
  height &= ~std::uint64_t{1};
  return {static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(height)};
}

std::vector<std::uint8_t> thumb_reply_bytes(const std::optional<ThumbImage>& image) {
  std::vector<std::uint8_t> out;
  if (!image) return out;
  out.reserve(8 + image->rgba.size());
  for (std::uint32_t v : {image->width, image->height}) {
    // Lowest byte first on any machine: 320 is written as 64, 1, 0, 0.
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
  }
  out.insert(out.end(), image->rgba.begin(), image->rgba.end());
  return out;
}

}  // namespace vorla::player
