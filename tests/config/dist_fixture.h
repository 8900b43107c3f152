// A front-end folder made on disk for one test, removed afterwards, and
// the asset table the generator builds from it.
#pragma once

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/asset_data.h"
#include "tools/assetgen/asset_table.h"

namespace vorla::testing {

class TempFolder {
 public:
  TempFolder() {
    std::random_device rd;
    path_ = std::filesystem::temp_directory_path() /
            ("vorla-config-test-" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(path_);
  }
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  void write(const std::string& relative, const std::string& bytes) const {
    const auto file = path_ / relative;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
  }

 private:
  std::filesystem::path path_;
};

// Constant-data view of a generated table, as the emitted source holds it.
struct TableView {
  explicit TableView(const assetgen::BuiltTable& t) : built(t) {
    for (const auto& e : built.entries) entries.push_back({e.key, e.compressed});
    for (const auto& h : built.script_hashes) hashes.push_back({config::HashKind::Script, h});
    data.files = {built.key, built.displacements, entries};
    data.script_hashes = hashes;
    data.page_hashes = {built.key, {}, {}};
  }
  TableView(const TableView&) = delete;

  const assetgen::BuiltTable& built;
  std::vector<config::AssetEntry> entries;
  std::vector<config::ScriptHash> hashes;
  config::AssetTableData data;
};

}  // namespace vorla::testing
