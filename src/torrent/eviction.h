// Which released torrent leaves the cache first when room is needed.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vorla::torrent {

struct EvictionEntry {
  std::string hash;
  std::optional<std::chrono::steady_clock::time_point> released_at;
};

// The earliest released entry; among equal instants the smallest hash in byte
// order. None when nothing is released.
std::optional<std::string> eviction_candidate(const std::vector<EvictionEntry>& entries);

// Whether `held + wanted` exceeds `budget` (without overflow).
bool over_budget(std::uint64_t held, std::uint64_t wanted, std::uint64_t budget);

}  // namespace vorla::torrent
