// The one form of the HTTP Range header that the streaming server honours:
// "bytes=" start "-" [end]. Anything else means "no range".
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace vorla::torrent {

struct ByteRange {
  std::uint64_t start = 0;
  std::optional<std::uint64_t> end;  // inclusive, as written
};

std::optional<ByteRange> parse_range(std::string_view header);

// The span a request covers in a file of `len` bytes.
struct Span {
  std::uint64_t start = 0;
  std::uint64_t end = 0;  // exclusive
};

// The whole file without a range; none when the range is not satisfiable.
std::optional<Span> resolve_span(const std::optional<ByteRange>& range, std::uint64_t len);

}  // namespace vorla::torrent
