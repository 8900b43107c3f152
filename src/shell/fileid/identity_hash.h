// The identity hash: the file size plus every whole little-endian 64-bit
// word of each body, wrapping; a body's last 1 to 7 bytes do not count.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace vorla::fileid {

class IdentityHash {
 public:
  explicit IdentityHash(std::uint64_t size) : sum_(size) {}

  // Starts a body; bytes left over from the previous one are dropped.
  void begin_body() { partial_len_ = 0; }

  void add(std::string_view bytes) {
    while (!bytes.empty()) {
      if (partial_len_ == 0 && bytes.size() >= 8) {
        sum_ += load(bytes.data());
        bytes.remove_prefix(8);
        continue;
      }
      const std::size_t n = std::min<std::size_t>(8 - partial_len_, bytes.size());
      std::memcpy(partial_ + partial_len_, bytes.data(), n);
      partial_len_ += n;
      bytes.remove_prefix(n);
      if (partial_len_ == 8) {
        sum_ += load(partial_);
        partial_len_ = 0;
      }
    }
  }

  std::uint64_t value() const { return sum_; }

  std::string hex() const {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out(16, '0');
    for (int i = 15, shift = 0; i >= 0; --i, shift += 4) out[static_cast<std::size_t>(i)] = kDigits[(sum_ >> shift) & 0xf];
    return out;
  }

 private:
  static std::uint64_t load(const char* p) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(p[i]);
    return v;
  }

  std::uint64_t sum_;
  char partial_[8] = {};
  std::size_t partial_len_ = 0;
};

}  // namespace vorla::fileid
