// SipHash with a 128-bit result, the keyed hash behind the asset table's
// perfect-hash lookup. The table uses the 1-3 variant (one compression
// round, three finalisation rounds); the round counts are parameters so
// the same code can be checked against the published 2-4 vectors.
#pragma once

#include <cstdint>
#include <string_view>

namespace vorla::config {

struct SipHash128 {
  // The two 64-bit halves: `low` is the first eight bytes of the
  // little-endian output, `high` the last eight.
  std::uint64_t low = 0, high = 0;
  bool operator==(const SipHash128&) const = default;
};

struct SipRounds {
  int compression = 1;
  int finalization = 3;
};

// 64-bit SipHash-c-d of `data` under the key (k0, k1).
std::uint64_t siphash64(std::uint64_t k0, std::uint64_t k1, std::string_view data,
                        SipRounds rounds);

// 128-bit SipHash-c-d of `data` under the key (k0, k1).
SipHash128 siphash128(std::uint64_t k0, std::uint64_t k1, std::string_view data,
                      SipRounds rounds);

// SipHash-1-3, 128-bit form.
inline SipHash128 siphash13_128(std::uint64_t k0, std::uint64_t k1, std::string_view data) {
  return siphash128(k0, k1, data, SipRounds{1, 3});
}

}  // namespace vorla::config
