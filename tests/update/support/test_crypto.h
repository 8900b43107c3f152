// Keys, certificates and signatures that tests make for themselves.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

namespace vorla::testing {

// A self-signed certificate for localhost and 127.0.0.1 with its key.
struct TlsIdentity {
  std::string cert_pem;
  std::string key_pem;
  static TlsIdentity self_signed_localhost();
};

// An Ed25519 key pair.
class SigningKey {
 public:
  SigningKey();
  ~SigningKey();
  SigningKey(const SigningKey&) = delete;
  SigningKey& operator=(const SigningKey&) = delete;

  std::array<std::uint8_t, 32> public_key() const;
  std::string public_key_base64() const;
  std::string sign(std::span<const std::uint8_t> message) const;  // 64 raw bytes
  std::string sign_base64(std::span<const std::uint8_t> message) const;

 private:
  void* key_;  // EVP_PKEY
};

std::string base64(std::string_view bytes);
std::array<std::uint8_t, 32> sha256(std::string_view bytes);
std::string sha256_hex(std::string_view bytes);

}  // namespace vorla::testing
