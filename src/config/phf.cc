/*
 * Turns a key into a slot number, hashing the key once and cutting all three 32-bit values from
 * that digest.
 */
#include "config/phf.h"

#include "config/siphash.h"

namespace vorla::config {

PhfHashes phf_hash(std::uint64_t map_key, std::string_view key) {
  const SipHash128 h = siphash13_128(0, map_key, key);
  return PhfHashes{static_cast<std::uint32_t>(h.low >> 32), static_cast<std::uint32_t>(h.low),
                   static_cast<std::uint32_t>(h.high)};
}

std::optional<std::size_t> phf_slot(std::uint64_t map_key,
                                    std::span<const Displacement> displacements,
                                    std::size_t entry_count, std::string_view key) {
  // Both counts are divisors below, and integer modulo by zero is undefined.
  if (displacements.empty() || entry_count == 0) return std::nullopt;
  const PhfHashes h = phf_hash(map_key, key);
  const Displacement& d = displacements[h.g % displacements.size()];
  // With f1 = 3, f2 = 5, pair (2, 1) and 10 entries, the sum is 12 and the slot 2.
  return phf_displace(h.f1, h.f2, d.d1, d.d2) % entry_count;
}

}  // namespace vorla::config
