// The built-in subtitle font (DejaVu Sans, shipped in resources/fonts and
// embedded at build time) and its place in the player's data folder.
#pragma once

#include <filesystem>
#include <span>

namespace vorla::player {

inline constexpr const char* kSubtitleFontFamily = "DejaVu Sans";

std::span<const unsigned char> builtin_subtitle_font();

// Makes sure "subfont.ttf" in `fonts_dir` is the built-in font: creates
// the folder, and writes the file unless one of the built-in font's length
// is there. False when the folder or the file cannot be written.
bool install_subtitle_font(const std::filesystem::path& fonts_dir);

}  // namespace vorla::player
