/*
 * Wraps OpenSSL for incremental SHA-256, hex text and Ed25519 checks. A hash object sets up its
 * context on construction, takes bytes over any number of updates and is finished once. The
 * Ed25519 functions are stateless: one tests by big-number arithmetic whether a key decodes to a
 * curve point, the other verifies a signature, and neither calls the other. OpenSSL objects sit in
 * owning pointers, so early returns free them.
 */
#include "shell/update/crypto.h"

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <algorithm>
#include <stdexcept>

namespace vorla::update {
namespace {

struct MdCtxDeleter {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
struct PkeyDeleter {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct BnDeleter {
  void operator()(BIGNUM* b) const { BN_free(b); }
};
struct BnCtxDeleter {
  void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxDeleter>;
using Pkey = std::unique_ptr<EVP_PKEY, PkeyDeleter>;
using Bn = std::unique_ptr<BIGNUM, BnDeleter>;
using BnCtx = std::unique_ptr<BN_CTX, BnCtxDeleter>;

Bn bn_new() { return Bn(BN_new()); }

}  // namespace

struct Sha256::Impl {
  // Null when allocation fails; the constructor checks this before using it.
  MdCtx ctx{EVP_MD_CTX_new()};
};

Sha256::Sha256() : impl_(std::make_unique<Impl>()) {
  if (!impl_->ctx || EVP_DigestInit_ex(impl_->ctx.get(), EVP_sha256(), nullptr) != 1)
    throw std::runtime_error("SHA-256 is not available");
}
// Defined here, where Impl is complete, because the header only declares it. A moved-from object
// holds no Impl and must not be updated or finished.
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(std::span<const std::uint8_t> bytes) {
  EVP_DigestUpdate(impl_->ctx.get(), bytes.data(), bytes.size());
}

void Sha256::update(std::string_view bytes) { EVP_DigestUpdate(impl_->ctx.get(), bytes.data(), bytes.size()); }

// Finalises the context, which is not initialised again, so no update or second finish may follow.
Sha256Digest Sha256::finish() {
  Sha256Digest out{};
  unsigned int len = 0;
  EVP_DigestFinal_ex(impl_->ctx.get(), out.data(), &len);
  return out;
}

std::string to_hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    // 0x0f gives index 0, then 15: "0f".
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0xf]);
  }
  return out;
}

bool is_ed25519_point(std::span<const std::uint8_t, 32> key) {
  // y is the little-endian value without the top bit, which is x's sign.
  std::array<std::uint8_t, 32> be{};
  // BN_bin2bn reads the most significant byte first, so the key's last byte moves to be[0].
  std::reverse_copy(key.begin(), key.end(), be.begin());
  const bool sign = be[0] & 0x80;
  be[0] &= 0x7f;

  BnCtx ctx(BN_CTX_new());
  Bn p = bn_new(), y = bn_new(), d = bn_new(), t = bn_new(), u = bn_new(), v = bn_new(), x2 = bn_new();
  if (!ctx || !p || !y || !d || !t || !u || !v || !x2) return false;
  // p = 2^255 - 19
  BN_set_bit(p.get(), 255);
  BN_sub_word(p.get(), 19);
  BN_bin2bn(be.data(), 32, y.get());
  // Refuses non-canonical encodings, where y would stand for y - p.
  if (BN_cmp(y.get(), p.get()) >= 0) return false;
  // d = -121665 / 121666 mod p
  Bn num = bn_new(), den = bn_new();
  BN_set_word(num.get(), 121665);
  // p - 121665 is -121665 mod p, which avoids a negative number.
  BN_sub(num.get(), p.get(), num.get());
  BN_set_word(den.get(), 121666);
  if (!BN_mod_inverse(den.get(), den.get(), p.get(), ctx.get())) return false;
  BN_mod_mul(d.get(), num.get(), den.get(), p.get(), ctx.get());
  // x^2 = (y^2 - 1) / (d y^2 + 1)
  BN_mod_sqr(t.get(), y.get(), p.get(), ctx.get());
  BN_one(u.get());
  BN_mod_sub(u.get(), t.get(), u.get(), p.get(), ctx.get());
  BN_mod_mul(v.get(), d.get(), t.get(), p.get(), ctx.get());
  BN_add_word(v.get(), 1);
  // Adding 1 can reach p itself; this brings v back into range.
  BN_mod(v.get(), v.get(), p.get(), ctx.get());
  if (!BN_mod_inverse(v.get(), v.get(), p.get(), ctx.get())) return false;
  BN_mod_mul(x2.get(), u.get(), v.get(), p.get(), ctx.get());
  // For y = 1, u and x^2 are 0: the key 01 00 ... 00 passes, but with its top bit set it fails.
  if (BN_is_zero(x2.get())) return !sign;  // x = 0 has no negative form
  Bn x(BN_mod_sqrt(nullptr, x2.get(), p.get(), ctx.get()));
  if (!x) ERR_clear_error();  // "not a square" is an answer here, not a fault
  // A nonzero root x comes with p - x, one of each parity, so either sign bit is valid.
  return static_cast<bool>(x);
}

bool ed25519_verify(std::span<const std::uint8_t, 32> key, std::span<const std::uint8_t, 64> signature,
                    std::span<const std::uint8_t> message) {
  Pkey pkey(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()));
  if (!pkey) return false;
  MdCtx ctx(EVP_MD_CTX_new());
  // The digest stays null because Ed25519 does its own hashing.
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  // The message goes in whole, in one call. Only 1 means a match; 0 and negative errors both give
  // false.
  return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(), message.size()) == 1;
}

}  // namespace vorla::update
