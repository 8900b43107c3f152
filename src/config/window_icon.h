// The product icon as straight RGBA pixels, decoded from
// resources/icons at build time.
#pragma once

#include <cstdint>
#include <string_view>

namespace vorla::config {

struct WindowIconData {
  std::uint32_t width = 0, height = 0;
  std::string_view rgba;  // width * height * 4 bytes, top row first
};

const WindowIconData& window_icon_data();

}  // namespace vorla::config
