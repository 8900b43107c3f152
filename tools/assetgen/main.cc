// Build-time generator of the program's constant data:
//   vorla_assetgen assets <front-end folder> <output.cc>
//   vorla_assetgen icon <icon.png> <output.cc>
#include <cstdio>
#include <string>
#include <string_view>

#include "tools/assetgen/asset_table.h"
#include "tools/assetgen/dist_reader.h"
#include "tools/assetgen/png_reader.h"
#include "tools/assetgen/source_writer.h"

namespace {

using vorla::ErrorOr;

// Each TRY hands the first error back to main. The output is written only once the table is
// complete, so a failure while reading or building leaves an earlier output file as it was.
ErrorOr<void> generate_assets(const char* dist, const char* out) {
  auto files = TRY(vorla::assetgen::read_dist(dist));
  auto table = TRY(vorla::assetgen::build_table(files));
  TRY(vorla::assetgen::write_file_atomically(out, vorla::assetgen::asset_table_source(table)));
  // Each file has exactly one slot, so both sums cover the same files and can be compared.
  std::size_t compressed = 0, plain = 0;
  for (const auto& e : table.entries) compressed += e.compressed.size();
  for (const auto& f : files) plain += f.bytes.size();
  std::printf("assetgen: %zu files, %zu bytes compressed to %zu, %zu script hashes\n",
              files.size(), plain, compressed, table.script_hashes.size());
  return {};
}

// The PNG is decoded in full before the output path is used, so a broken icon does not replace
// earlier output.
ErrorOr<void> generate_icon(const char* png, const char* out) {
  auto pixels = TRY(vorla::assetgen::read_png_rgba(png));
  TRY(vorla::assetgen::write_file_atomically(
      out, vorla::assetgen::window_icon_source(pixels.width, pixels.height, pixels.rgba)));
  return {};
}

}  // namespace

// Exit status 0 means the output was written, 1 that reading, building or writing failed, and 2
// that the command line was wrong, in which case no file was read or written.
int main(int argc, char** argv) {
  // Counts the program name too: mode, input and output make 4.
  if (argc != 4) {
    std::fprintf(stderr,
                 "usage: vorla_assetgen assets <front-end folder> <output.cc>\n"
                 "       vorla_assetgen icon <icon.png> <output.cc>\n");
    return 2;
  }
  const std::string_view mode = argv[1];
  ErrorOr<void> result;
  if (mode == "assets") {
    result = generate_assets(argv[2], argv[3]);
  } else if (mode == "icon") {
    result = generate_icon(argv[2], argv[3]);
  } else {
    std::fprintf(stderr, "assetgen: unknown mode %s\n", argv[1]);
    return 2;
  }
  if (!result) {
    std::fprintf(stderr, "assetgen: %s\n", result.error().c_str());
    return 1;
  }
  return 0;
}
