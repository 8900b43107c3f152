/*
 * Turns the files read from the front-end folder into the finished table: build_phf assigns each
 * key a slot, and that slot order decides the order in which the files are compressed and stored.
 */
#include "tools/assetgen/asset_table.h"

#include <string_view>

#include "tools/assetgen/compress.h"
#include "tools/assetgen/phf_builder.h"
#include "tools/assetgen/script_hashes.h"

namespace vorla::assetgen {

ErrorOr<BuiltTable> build_table(const std::vector<DistFile>& files) {
  std::vector<std::string_view> keys;
  keys.reserve(files.size());
  for (const DistFile& f : files) keys.push_back(f.key);
  PhfLayout layout = TRY(build_phf(keys));

  BuiltTable table;
  table.key = layout.key;
  table.displacements = std::move(layout.displacements);
  table.entries.reserve(files.size());
  // With slots {2, 0, 1} the entries become files 2, 0 and 1, so a slot number indexes entries
  // directly.
  for (std::size_t index : layout.slots) {
    const DistFile& f = files[index];
    auto compressed = brotli_compress(f.bytes);
    if (!compressed) return fail("compressing " + f.key + ": " + compressed.error());
    table.entries.push_back({f.key, std::move(*compressed)});
  }
  table.script_hashes = script_hashes(files);
  return table;
}

}  // namespace vorla::assetgen
