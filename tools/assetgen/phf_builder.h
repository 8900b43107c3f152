// Chooses the key and the displacement pairs of a perfect-hash map (the
// lookup is in config/phf.h): keys are grouped into ceil(n/5) buckets by
// g, the fullest bucket first gets the smallest pair (d1, d2) that puts
// all its keys on free slots, and a new map key is tried until every
// bucket finds one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "config/phf.h"

namespace vorla::assetgen {

struct PhfLayout {
  std::uint64_t key = 0;
  std::vector<config::Displacement> displacements;
  // slots[s] = index (into the given keys) of the key stored at slot s.
  std::vector<std::size_t> slots;
};

// Deterministic: the same keys give the same layout. Fails for duplicate
// keys and when no map key works within the attempt limit.
ErrorOr<PhfLayout> build_phf(const std::vector<std::string_view>& keys);

}  // namespace vorla::assetgen
