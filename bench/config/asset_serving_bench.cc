// Per-request cost of serving the largest embedded file (lookup and brotli
// decompression), against a plain memcpy of the same number of bytes
// measured in the same run.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "config/assets.h"
#include "platform/asset_protocol.h"

namespace {

using Clock = std::chrono::steady_clock;

// Calls fn at least once and goes on until min_seconds have passed, then returns the mean time,
// not a median. The clock is read after each call, so every figure includes the cost of that read.
template <typename F>
double ns_per_call(F&& fn, double min_seconds) {
  std::size_t calls = 0;
  const auto start = Clock::now();
  auto now = start;
  do {
    fn();
    ++calls;
    now = Clock::now();
  } while (std::chrono::duration<double>(now - start).count() < min_seconds);
  return std::chrono::duration<double, std::nano>(now - start).count() / static_cast<double>(calls);
}

}  // namespace

int main() {
  const vorla::config::AssetTable table = vorla::config::AssetTable::embedded();
  std::string largest;
  std::size_t largest_size = 0, largest_compressed = 0;
  table.iterate([&](std::string_view key, std::string_view compressed) {
    const auto bytes = table.get(key);
    // Sizes are compared after decompression. With >= the later of two equally large files wins.
    if (bytes && bytes->size() >= largest_size) {
      largest = key;
      largest_size = bytes->size();
      largest_compressed = compressed.size();
    }
  });
  // Leaves before the timed calls, which dereference their results without a check.
  if (largest.empty()) {
    std::fprintf(stderr, "no assets\n");
    return 1;
  }

  // Writing a byte of each result to a volatile keeps the compiler from dropping the timed work as
  // unused.
  volatile std::uint8_t sink = 0;
  const double serve_ns = ns_per_call(
      [&] {
        auto served = weft::serve_asset(table, largest);
        sink = sink + served->body.back();
      },
      1.0);
  const double get_ns = ns_per_call(
      [&] {
        auto bytes = table.get(largest);
        sink = sink + bytes->back();
      },
      1.0);
  // Both buffers are allocated before the timing starts, so the reference is the copy alone.
  std::vector<std::uint8_t> from(largest_size, 1), to(largest_size);
  const double copy_ns = ns_per_call(
      [&] {
        std::memcpy(to.data(), from.data(), from.size());
        sink = sink + to.back();
        // Changes the source between passes, so successive copies are not identical; the byte
        // wraps from 255 to 0.
        from[0] = static_cast<std::uint8_t>(from[0] + 1);
      },
      1.0);

  std::printf("largest file: %s, %zu bytes (%zu compressed), %zu files in the table\n",
              largest.c_str(), largest_size, largest_compressed, table.size());
  // For example, 2,000,000 ns against a copy of 100,000 ns prints 20.0x.
  std::printf("serve_asset : %12.0f ns/request  %8.1fx memcpy\n", serve_ns, serve_ns / copy_ns);
  std::printf("get         : %12.0f ns/request  %8.1fx memcpy\n", get_ns, get_ns / copy_ns);
  std::printf("memcpy      : %12.0f ns/request  (reference)\n", copy_ns);
  return 0;
}
