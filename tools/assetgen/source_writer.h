// Writes generated tables as C++ source of constant data.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.h"
#include "tools/assetgen/asset_table.h"

namespace vorla::assetgen {

// `bytes` as a C++ string literal (split over lines); every byte survives,
// including NUL, quotes and backslashes.
std::string cpp_string_literal(std::string_view bytes);

// A source file defining config::embedded_asset_data().
std::string asset_table_source(const BuiltTable& table);

// A source file defining config::window_icon_data().
std::string window_icon_source(std::uint32_t width, std::uint32_t height,
                               std::string_view rgba);

// Writes `text` to `path` through a temporary file and a rename, so that a
// failed run never leaves half a source behind.
ErrorOr<void> write_file_atomically(const std::filesystem::path& path, std::string_view text);

}  // namespace vorla::assetgen
