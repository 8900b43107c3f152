/*
 * Hashes the raw bytes of each ".js" file and wraps the result as a quoted source expression for a
 * content security policy.
 */
#include "tools/assetgen/script_hashes.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>

namespace vorla::assetgen {

std::string sha256_source(std::string_view bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  // The 32 digest bytes become 4 * (34 / 3) = 44 characters; the extra byte is for the terminating
  // NUL, which n does not count.
  unsigned char b64[4 * ((SHA256_DIGEST_LENGTH + 2) / 3) + 1];
  const int n = EVP_EncodeBlock(b64, digest, SHA256_DIGEST_LENGTH);
  return "'sha256-" + std::string(reinterpret_cast<const char*>(b64), n) + "'";
}

std::vector<std::string> script_hashes(const std::vector<DistFile>& files) {
  std::vector<std::string> out;
  for (const DistFile& f : files) {
    if (f.key.ends_with(".js")) out.push_back(sha256_source(f.bytes));
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace vorla::assetgen
