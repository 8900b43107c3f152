/*
 * Decodes padded base64 in the standard alphabet, or returns none at the first flaw. The padding
 * is counted first, so only the last group of four can come out short. Empty text gives an empty
 * vector, not none.
 */
#include "shell/update/base64.h"

namespace vorla::update {
namespace {

int sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> base64_decode_strict(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t pad = 0;
  if (!text.empty() && text.back() == '=') pad = (text.size() >= 2 && text[text.size() - 2] == '=') ? 2 : 1;
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  const std::size_t data_len = text.size() - pad;
  for (std::size_t i = 0; i < text.size(); i += 4) {
    int v[4] = {0, 0, 0, 0};
    int count = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      if (i + k >= data_len) break;
      v[k] = sextet(text[i + k]);
      if (v[k] < 0) return std::nullopt;  // includes "=" before the end
      ++count;
    }
    const std::uint32_t n = (std::uint32_t(v[0]) << 18) | (std::uint32_t(v[1]) << 12) |
                            (std::uint32_t(v[2]) << 6) | std::uint32_t(v[3]);
    if (count == 4) {
      out.push_back(std::uint8_t(n >> 16));
      out.push_back(std::uint8_t(n >> 8));
      out.push_back(std::uint8_t(n));
    } else if (count == 3) {
      // Three characters hold 18 bits for two bytes, so the low 2 must be zero: "TWE=" has v[2] =
      // 4 and gives "Ma", "TWF=" has 5 and is refused.
      if (v[2] & 0x3) return std::nullopt;
      out.push_back(std::uint8_t(n >> 16));
      out.push_back(std::uint8_t(n >> 8));
    } else if (count == 2) {
      // Here 4 of 12 bits are spare: "TQ==" (v[1] = 16) gives "M", "TR==" (17) is refused.
      if (v[1] & 0xf) return std::nullopt;
      out.push_back(std::uint8_t(n >> 16));
    } else {
      return std::nullopt;  // "x===" and the like
    }
  }
  return out;
}

}  // namespace vorla::update
