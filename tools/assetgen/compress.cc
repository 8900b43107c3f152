/*
 * Compresses a whole file in one call into a buffer sized up front for the worst case, then trims
 * the buffer to the real length.
 */
#include "tools/assetgen/compress.h"

#include <brotli/encode.h>

namespace vorla::assetgen {

ErrorOr<std::string> brotli_compress(std::string_view bytes) {
  std::string out(BrotliEncoderMaxCompressedSize(bytes.size()), '\0');
  if (out.empty()) out.resize(64);  // the bound is 0 only for overlarge input
  // Holds the capacity of out going in; on success the encoder replaces it with the number of
  // bytes written.
  std::size_t size = out.size();
  const bool ok = BrotliEncoderCompress(
      BROTLI_MAX_QUALITY, BROTLI_MAX_WINDOW_BITS, BROTLI_MODE_GENERIC, bytes.size(),
      reinterpret_cast<const std::uint8_t*>(bytes.data()), &size,
      reinterpret_cast<std::uint8_t*>(out.data()));
  if (!ok) return fail("brotli compression failed");
  out.resize(size);
  return out;
}

}  // namespace vorla::assetgen
