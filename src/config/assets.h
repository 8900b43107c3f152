// The embedded front end as the webview layer's asset source: files found
// by URL path in a perfect-hash map and decompressed on every request.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/asset_data.h"
#include "platform/context.h"

namespace vorla::config {

class AssetTable final : public weft::AssetSource {
 public:
  // Views `data`, which must outlive the table; copies no bytes.
  explicit AssetTable(const AssetTableData& data) : data_(data) {}

  // The table of the front end compiled into this program.
  static AssetTable embedded() { return AssetTable(embedded_asset_data()); }

  // Decompressed bytes of the file under `key`; none when the key is not
  // stored or its stream is damaged. Decompresses anew on every call.
  std::optional<std::vector<std::uint8_t>> get(std::string_view key) const override;
  // Every (key, compressed bytes) entry in table order.
  void iterate(const std::function<void(std::string_view key, std::string_view compressed)>& fn)
      const override;
  // The page's own hashes (none are generated), then every script hash.
  std::vector<std::string> csp_hashes(std::string_view page_key) const override;

  // The stored entry under `key`, or null.
  const AssetEntry* find(std::string_view key) const { return data_.files.find(key); }
  std::size_t size() const { return data_.files.entries.size(); }
  const AssetTableData& data() const { return data_; }

 private:
  AssetTableData data_;
};

// Decompresses one complete brotli stream through 4096-byte windows; none
// for a damaged or truncated stream.
std::optional<std::vector<std::uint8_t>> brotli_decompress(std::string_view compressed);

}  // namespace vorla::config
