// Lookup in a compile-time perfect-hash map with displacement pairs.
//
// A key is hashed with SipHash-1-3 (128-bit, k0 = 0, k1 = the map's key).
// g = bits 32..63 of the low half picks a displacement pair (d1, d2) by
// g mod the number of pairs; the slot is (d2 + f1*d1 + f2) mod the number
// of entries in wrapping 32-bit arithmetic, with f1 = bits 0..31 of the
// low half and f2 = bits 0..31 of the high half. The stored key at that
// slot must equal the searched key byte for byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace vorla::config {

struct Displacement {
  std::uint32_t d1 = 0, d2 = 0;
  bool operator==(const Displacement&) const = default;
};

struct PhfHashes {
  std::uint32_t g = 0, f1 = 0, f2 = 0;
};

PhfHashes phf_hash(std::uint64_t map_key, std::string_view key);

constexpr std::uint32_t phf_displace(std::uint32_t f1, std::uint32_t f2, std::uint32_t d1,
                                     std::uint32_t d2) {
  return d2 + f1 * d1 + f2;  // unsigned: wraps
}

// The slot that `key` would occupy, or none for a map without pairs or
// entries. Whether the slot holds `key` is for the caller to compare.
std::optional<std::size_t> phf_slot(std::uint64_t map_key,
                                    std::span<const Displacement> displacements,
                                    std::size_t entry_count, std::string_view key);

// A perfect-hash map over constant data; `Entry` has a `key` member that
// converts to std::string_view.
template <typename Entry>
struct PhfMap {
  std::uint64_t key = 0;
  std::span<const Displacement> displacements;
  std::span<const Entry> entries;

  const Entry* find(std::string_view k) const {
    auto slot = phf_slot(key, displacements, entries.size(), k);
    if (!slot) return nullptr;
    const Entry& e = entries[*slot];
    return std::string_view(e.key) == k ? &e : nullptr;
  }
};

}  // namespace vorla::config
