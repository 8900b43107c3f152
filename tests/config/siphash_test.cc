#include "config/siphash.h"

#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <string>

namespace vorla::config {
namespace {

// The reference vectors use the key 00 01 .. 0f and the messages
// 00, 00 01, 00 01 02, ... of length n.
constexpr std::uint64_t kK0 = 0x0706050403020100ULL;
constexpr std::uint64_t kK1 = 0x0f0e0d0c0b0a0908ULL;

std::string message(std::size_t n) {
  std::string m;
  for (std::size_t i = 0; i < n; ++i) m += static_cast<char>(i);
  return m;
}

std::string hex_le(std::uint64_t v) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (int i = 0; i < 8; ++i) {
    const unsigned b = (v >> (8 * i)) & 0xff;
    s += digits[b >> 4];
    s += digits[b & 15];
  }
  return s;
}

// The output bytes as the reference prints them: the 64-bit result, or
// the low half followed by the high half, each little-endian.
std::string hex128(const SipHash128& h) { return hex_le(h.low) + hex_le(h.high); }

struct Vector {
  std::size_t length;
  const char* out64;
  const char* out128;
};

TEST(SipHash, PublishedTwoFourVectors) {
  // From the SipHash reference implementation's vector tables.
  const Vector vectors[] = {
      {0, "310e0edd47db6f72", "a3817f04ba25a8e66df67214c7550293"},
      {1, "fd67dc93c539f874", "da87c1d86b99af44347659119b22fc45"},
      {7, "37d1018bf50002ab", "a1f1ebbed8dbc153c0b84aa61ff08239"},
      {8, "6224939a79f5f593", "3b62a9ba6258f5610f83e264f31497b4"},
      {15, "e545be4961ca29a1", "5493e99933b0a8117e08ec0f97cfc3d9"},
      {63, "724506eb4c328a95", "5150d1772f50834a503e069a973fbd7c"},
  };
  for (const Vector& v : vectors) {
    SCOPED_TRACE(v.length);
    EXPECT_EQ(hex_le(siphash64(kK0, kK1, message(v.length), {2, 4})), v.out64);
    EXPECT_EQ(hex128(siphash128(kK0, kK1, message(v.length), {2, 4})), v.out128);
  }
}

TEST(SipHash, OneThreeVectors) {
  // The 1-3 variant over the same keys and messages, derived with the code
  // that passes the 2-4 vectors above and confirmed by OpenSSL's SipHash.
  const Vector vectors[] = {
      {0, "dcc40f055801acab", "e77ebcb22788a5befd62db6add303001"},
      {1, "93ca577df39bf4c9", "fc6f370460d3eda85e0573cc2b2ff063"},
      {7, "4011b19b987d92d3", "1084b923f2aae0c3a62f2ec80848ab77"},
      {8, "8e9a298d11959036", "aa12fee1d5e3dab4724f16ab35f9c799"},
      {15, "5699512a6dd820d3", "c17e5505b2bd526c2921cdec1e7e0109"},
      {63, "a8b3bbb76290199d", "4c5800e34efe426f079f6b0aa75260ad"},
  };
  for (const Vector& v : vectors) {
    SCOPED_TRACE(v.length);
    EXPECT_EQ(hex_le(siphash64(kK0, kK1, message(v.length), {1, 3})), v.out64);
    EXPECT_EQ(hex128(siphash13_128(kK0, kK1, message(v.length))), v.out128);
  }
}

// OpenSSL's SipHash MAC with configurable rounds, as an independent
// implementation.
std::array<unsigned char, 16> openssl_siphash128(const std::string& msg, unsigned c, unsigned d) {
  const unsigned char key[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  std::array<unsigned char, 16> out{};
  EVP_MAC* mac = EVP_MAC_fetch(nullptr, "SIPHASH", nullptr);
  EVP_MAC_CTX* ctx = mac ? EVP_MAC_CTX_new(mac) : nullptr;
  std::size_t size = 16, written = 0;
  OSSL_PARAM params[] = {OSSL_PARAM_construct_size_t(OSSL_MAC_PARAM_SIZE, &size),
                         OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_C_ROUNDS, &c),
                         OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_D_ROUNDS, &d),
                         OSSL_PARAM_END};
  const bool ok = ctx && EVP_MAC_init(ctx, key, sizeof key, params) &&
                  EVP_MAC_update(ctx, reinterpret_cast<const unsigned char*>(msg.data()),
                                 msg.size()) &&
                  EVP_MAC_final(ctx, out.data(), &written, out.size());
  EVP_MAC_CTX_free(ctx);
  EVP_MAC_free(mac);
  EXPECT_TRUE(ok && written == 16);
  return out;
}

TEST(SipHash, OneThreeAgreesWithOpenSslForEveryTailLength) {
  for (std::size_t n = 0; n < 64; ++n) {
    SCOPED_TRACE(n);
    const std::string msg = message(n);
    const auto expected = openssl_siphash128(msg, 1, 3);
    const SipHash128 h = siphash13_128(kK0, kK1, msg);
    std::array<unsigned char, 16> got{};
    for (int i = 0; i < 8; ++i) {
      got[i] = static_cast<unsigned char>(h.low >> (8 * i));
      got[8 + i] = static_cast<unsigned char>(h.high >> (8 * i));
    }
    EXPECT_EQ(got, expected);
  }
}

TEST(SipHash, KeyHalvesAreNotInterchangeable) {
  // The table hashes with k0 = 0 and k1 = its key; swapping them must
  // change the result, or a table built one way would not be found.
  EXPECT_NE(siphash13_128(0, 0x1234, "/index.html"), siphash13_128(0x1234, 0, "/index.html"));
}

}  // namespace
}  // namespace vorla::config
