// A seek-bar thumbnail: its size rules and the raw bytes that the front end
// receives (width and height as 32-bit little-endian integers, then RGBA).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace vorla::player {

inline constexpr std::uint32_t kThumbMinWidth = 64;
inline constexpr std::uint32_t kThumbMaxWidth = 640;
// A picture is never taller than this many times its width, whatever
// display aspect a stream claims: a 1-pixel-wide display size must not
// make us allocate gigabytes.
inline constexpr std::uint32_t kThumbMaxHeightPerWidth = 4;

// One rendered picture: rows top to bottom, R, G, B, A with A always 255.
struct ThumbImage {
  std::vector<std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct ThumbSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const ThumbSize&) const = default;
};

// 64..640.
std::uint32_t clamp_thumb_width(std::uint32_t width);

// The width rounded up to a multiple of 16 (within 64..640); the height
// from the display aspect (width / height), rounded half away from zero,
// at least 2, even, and at most kThumbMaxHeightPerWidth times the width.
// Any aspect is accepted, NaN and infinities included.
ThumbSize thumb_size(std::uint32_t width, double aspect);

// The reply bytes: no picture is an empty buffer.
std::vector<std::uint8_t> thumb_reply_bytes(const std::optional<ThumbImage>& image);

}  // namespace vorla::player
