// 64-bit FNV-1a, the hash that names the user-shader files.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vorla::shaders {

inline constexpr std::uint64_t kFnvOffsetBasis = 0xcbf29ce484222325ull;
inline constexpr std::uint64_t kFnvPrime = 0x100000001b3ull;

constexpr std::uint64_t fnv1a_64(std::string_view bytes) {
  std::uint64_t h = kFnvOffsetBasis;
  for (char c : bytes) {
    h ^= static_cast<unsigned char>(c);
    h *= kFnvPrime;
  }
  return h;
}

// 16 lower-case hexadecimal digits, zero-padded.
std::string hex16(std::uint64_t v);

}  // namespace vorla::shaders
