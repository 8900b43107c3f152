#include "config/assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <memory>

namespace vorla::config {
namespace {

constexpr std::size_t kWindow = 4096;

struct DecoderFree {
  void operator()(BrotliDecoderState* s) const { BrotliDecoderDestroyInstance(s); }
};

}  // namespace

std::optional<std::vector<std::uint8_t>> brotli_decompress(std::string_view compressed) {
  std::unique_ptr<BrotliDecoderState, DecoderFree> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!decoder) return std::nullopt;

  std::vector<std::uint8_t> out;
  out.reserve(compressed.size());
  std::array<std::uint8_t, kWindow> in_window;
  std::array<std::uint8_t, kWindow> out_window;

  std::size_t consumed = 0;  // bytes of `compressed` moved into the input window
  std::size_t avail_in = 0;
  const std::uint8_t* next_in = in_window.data();
  for (;;) {
    if (avail_in == 0 && consumed < compressed.size()) {
      const std::size_t n = std::min(kWindow, compressed.size() - consumed);
      std::copy_n(compressed.data() + consumed, n, reinterpret_cast<char*>(in_window.data()));
      consumed += n;
      avail_in = n;
      next_in = in_window.data();
    }
    std::size_t avail_out = out_window.size();
    std::uint8_t* next_out = out_window.data();
    const BrotliDecoderResult r = BrotliDecoderDecompressStream(
        decoder.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.insert(out.end(), out_window.data(), next_out);
    switch (r) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        // Bytes after the end of the stream mean the entry is not one
        // stream; treat it as damaged rather than serve a part of it.
        if (avail_in != 0 || consumed != compressed.size()) return std::nullopt;
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        break;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
        // A stream that ends before its last block is truncated: never
        // hand out the part decoded so far as if it were the file.
        if (consumed == compressed.size()) return std::nullopt;
        break;
      case BROTLI_DECODER_RESULT_ERROR:
      default:
        return std::nullopt;
    }
  }
}

std::optional<std::vector<std::uint8_t>> AssetTable::get(std::string_view key) const {
  const AssetEntry* entry = find(key);
  if (!entry) return std::nullopt;
  return brotli_decompress(entry->compressed);
}

void AssetTable::iterate(
    const std::function<void(std::string_view key, std::string_view compressed)>& fn) const {
  for (const AssetEntry& e : data_.files.entries) fn(e.key, e.compressed);
}

std::vector<std::string> AssetTable::csp_hashes(std::string_view page_key) const {
  std::vector<std::string> out;
  if (const PageHashes* page = data_.page_hashes.find(page_key)) {
    for (const ScriptHash& h : page->hashes) out.emplace_back(h.text);
  }
  for (const ScriptHash& h : data_.script_hashes) out.emplace_back(h.text);
  return out;
}

}  // namespace vorla::config
