/*
 * Draws tokens by rejection sampling and compares them in constant time for equal lengths.
 */
#include "torrent/access_token.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <cstdint>
#include <cstring>

namespace vorla::torrent {

ErrorOr<std::string> random_token() {
  std::string token;
  token.reserve(kTokenLength);
  while (token.size() < kTokenLength) {
    std::uint32_t value;
    if (RAND_bytes(reinterpret_cast<unsigned char*>(&value), sizeof value) != 1)
      return fail("the system's random source failed");
    // The top six bits pick the character: 0x04000000 gives 1, hence 'B', while 0xffffffff gives
    // 63 and is drawn again.
    std::uint32_t top = value >> 26;  // 0..63; 62 and 63 would bias the draw
    if (top >= kTokenAlphabet.size()) continue;
    token.push_back(kTokenAlphabet[top]);
  }
  return token;
}

bool token_matches(std::string_view expected, std::string_view given) {
  // CRYPTO_memcmp reads the same number of bytes from both sides, so the lengths must agree first.
  if (expected.size() != given.size()) return false;
  return CRYPTO_memcmp(expected.data(), given.data(), expected.size()) == 0;
}

}  // namespace vorla::torrent
