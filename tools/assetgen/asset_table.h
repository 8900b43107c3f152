// The asset table as the generator builds it, before it is written out as
// C++ source: compressed entries in slot order, the map's layout and the
// script hashes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "config/phf.h"
#include "tools/assetgen/dist_reader.h"

namespace vorla::assetgen {

struct BuiltEntry {
  std::string key;
  std::string compressed;
};

struct BuiltTable {
  std::uint64_t key = 0;
  std::vector<config::Displacement> displacements;
  std::vector<BuiltEntry> entries;  // entries[s] is the file of slot s
  std::vector<std::string> script_hashes;
};

ErrorOr<BuiltTable> build_table(const std::vector<DistFile>& files);

}  // namespace vorla::assetgen
