// Reads a PNG file into straight (not premultiplied) 8-bit RGBA pixels.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "base/error.h"

namespace vorla::assetgen {

struct RgbaPixels {
  std::uint32_t width = 0, height = 0;
  std::string rgba;  // width * height * 4 bytes, top row first
};

ErrorOr<RgbaPixels> read_png_rgba(const std::filesystem::path& path);

}  // namespace vorla::assetgen
