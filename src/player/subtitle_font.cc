/*
 * Exposes the font bytes linked into the program and writes them to disk as subfont.ttf when no
 * file of that length is there.
 */
#include "player/subtitle_font.h"

#include <fstream>
#include <system_error>

extern "C" const unsigned char vorla_subfont_begin[];
extern "C" const unsigned char vorla_subfont_end[];

namespace vorla::player {

std::span<const unsigned char> builtin_subtitle_font() {
  return {vorla_subfont_begin, static_cast<std::size_t>(vorla_subfont_end - vorla_subfont_begin)};
}

bool install_subtitle_font(const std::filesystem::path& fonts_dir) {
  std::error_code ec;
  std::filesystem::create_directories(fonts_dir, ec);
  if (ec) return false;
  auto font = builtin_subtitle_font();
  auto file = fonts_dir / "subfont.ttf";
  // Only the length is compared: rewriting on every start would be waste.
  auto size = std::filesystem::file_size(file, ec);
  // A missing file sets ec, which leads on to the write, not to failure.
  if (!ec && size == font.size()) return true;
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(font.data()), static_cast<std::streamsize>(font.size()));
  // Closing flushes buffered bytes, so a late write error still reaches the state returned below.
  out.close();
  return static_cast<bool>(out);
}

}  // namespace vorla::player
