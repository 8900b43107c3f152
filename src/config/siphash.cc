/*
 * Computes SipHash with 64-bit or 128-bit output from one shared absorbing phase. Both public
 * functions call absorb, then mix a constant into the state, run the finalisation rounds and fold
 * the four words together. The wide flag given to absorb must match the output step that follows.
 */
#include "config/siphash.h"

#include <bit>

namespace vorla::config {
namespace {

struct State {
  std::uint64_t v0, v1, v2, v3;

  void round() {
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
  }
  void rounds(int n) {
    for (int i = 0; i < n; ++i) round();
  }
  std::uint64_t fold() const { return v0 ^ v1 ^ v2 ^ v3; }
};

// Builds the word from its bytes, so the result does not depend on the host's byte order: 01 02
// followed by zeros gives 0x0201.
std::uint64_t load_le64(const unsigned char* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// Initialises the state and absorbs the whole message, including the
// final block with the length byte; the output step is left to the caller.
State absorb(std::uint64_t k0, std::uint64_t k1, std::string_view data, int c_rounds,
             bool wide) {
  State s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL,
          k0 ^ 0x6c7967656e657261ULL, k1 ^ 0x7465646279746573ULL};
  if (wide) s.v1 ^= 0xee;

  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  const std::size_t full = data.size() & ~std::size_t{7};
  for (std::size_t i = 0; i < full; i += 8) {
    const std::uint64_t m = load_le64(bytes + i);
    s.v3 ^= m;
    s.rounds(c_rounds);
    s.v0 ^= m;
  }
  // The top byte holds the length modulo 256, and the tail of at most seven bytes fills the bits
  // below it. For 11 bytes, the length 0x0b sits in bits 56..63 and bytes 8 to 10 in bits 0..23.
  // An empty message still absorbs this block.
  std::uint64_t last = static_cast<std::uint64_t>(data.size() & 0xff) << 56;
  for (std::size_t i = 0; i < data.size() - full; ++i)
    last |= static_cast<std::uint64_t>(bytes[full + i]) << (8 * i);
  s.v3 ^= last;
  s.rounds(c_rounds);
  s.v0 ^= last;
  return s;
}

}  // namespace

std::uint64_t siphash64(std::uint64_t k0, std::uint64_t k1, std::string_view data,
                        SipRounds rounds) {
  State s = absorb(k0, k1, data, rounds.compression, false);
  s.v2 ^= 0xff;
  s.rounds(rounds.finalization);
  return s.fold();
}

SipHash128 siphash128(std::uint64_t k0, std::uint64_t k1, std::string_view data,
                      SipRounds rounds) {
  State s = absorb(k0, k1, data, rounds.compression, true);
  SipHash128 out;
  s.v2 ^= 0xee;
  s.rounds(rounds.finalization);
  out.low = s.fold();
  // The high half continues from the state that produced the low half, so the two steps cannot be
  // swapped.
  s.v1 ^= 0xdd;
  s.rounds(rounds.finalization);
  out.high = s.fold();
  return out;
}

}  // namespace vorla::config
