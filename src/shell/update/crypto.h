// SHA-256 and Ed25519 verification (OpenSSL 3) for release archives.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "base/error.h"

namespace vorla::update {

using Sha256Digest = std::array<std::uint8_t, 32>;

// Incremental SHA-256.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;

  void update(std::span<const std::uint8_t> bytes);
  void update(std::string_view bytes);
  Sha256Digest finish();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Two lower-case hexadecimal digits per byte, high nibble first.
std::string to_hex(std::span<const std::uint8_t> bytes);

// Whether 32 bytes encode a point of the Ed25519 curve (RFC 8032 decoding).
bool is_ed25519_point(std::span<const std::uint8_t, 32> key);

// The RFC 8032 check of a 64-byte signature over `message`.
bool ed25519_verify(std::span<const std::uint8_t, 32> key, std::span<const std::uint8_t, 64> signature,
                    std::span<const std::uint8_t> message);

}  // namespace vorla::update
