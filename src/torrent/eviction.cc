/*
 * Stateless helpers: one scans all entries once for the eviction choice, the other checks sizes.
 */
#include "torrent/eviction.h"

namespace vorla::torrent {

std::optional<std::string> eviction_candidate(const std::vector<EvictionEntry>& entries) {
  const EvictionEntry* best = nullptr;
  for (const auto& e : entries) {
    if (!e.released_at) continue;
    // Dereferencing is fine: best only ever points at a released entry.
    if (!best || *e.released_at < *best->released_at ||
        (*e.released_at == *best->released_at && e.hash < best->hash))
      best = &e;
  }
  if (!best) return std::nullopt;
  return best->hash;
}

bool over_budget(std::uint64_t held, std::uint64_t wanted, std::uint64_t budget) {
  // With held 12 and budget 10, the first test answers before budget - held could wrap.
  return held > budget || wanted > budget - held;
}

}  // namespace vorla::torrent
