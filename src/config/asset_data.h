// The shape of the embedded front end as the build generates it: constant
// data only, so a table over it is made without allocation or file access.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "config/phf.h"

namespace vorla::config {

// One file: its URL path ("/assets/app.js") and its bytes as one complete
// brotli stream.
struct AssetEntry {
  std::string_view key;
  std::string_view compressed;
};

enum class HashKind { Script };

// A content-security source text: "'sha256-" + base64(SHA-256) + "'".
struct ScriptHash {
  HashKind kind = HashKind::Script;
  std::string_view text;
};

struct PageHashes {
  std::string_view key;  // page key, "/index.html"
  std::span<const ScriptHash> hashes;
};

struct AssetTableData {
  PhfMap<AssetEntry> files;
  // One per script file, in ascending byte order of the texts.
  std::span<const ScriptHash> script_hashes;
  PhfMap<PageHashes> page_hashes;
};

// The table generated from ui/dist at build time.
const AssetTableData& embedded_asset_data();

}  // namespace vorla::config
