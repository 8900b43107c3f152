/*
 * Turns a Range header into a half-open span in two steps: parsing knows nothing of the file's
 * length, and resolving then clamps to it. For 1000 bytes, "bytes=0-99" parses to 0 and 99 and
 * resolves to 0-100.
 */
#include "torrent/byte_range.h"

#include "base/text.h"

namespace vorla::torrent {
namespace {

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

std::optional<ByteRange> parse_range(std::string_view header) {
  for (char c : header) {
    auto b = static_cast<unsigned char>(c);
    if (b != '\t' && (b < 32 || b > 126)) return std::nullopt;
  }
  constexpr std::string_view kUnit = "bytes=";
  if (!header.starts_with(kUnit)) return std::nullopt;
  std::string_view rest = header.substr(kUnit.size());
  std::size_t dash = rest.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  auto start = parse_decimal_u64(trim_blanks(rest.substr(0, dash)));
  if (!start) return std::nullopt;
  std::string_view end_text = trim_blanks(rest.substr(dash + 1));
  ByteRange range{*start, std::nullopt};
  if (!end_text.empty()) {
    auto end = parse_decimal_u64(end_text);
    if (!end) return std::nullopt;
    range.end = *end;
  }
  return range;
}

std::optional<Span> resolve_span(const std::optional<ByteRange>& range, std::uint64_t len) {
  if (!range) return Span{0, len};
  std::uint64_t end = len;
  if (range->end) {
    // The inclusive end becomes exclusive; adding 1 to UINT64_MAX would wrap to 0.
    std::uint64_t after = *range->end == UINT64_MAX ? UINT64_MAX : *range->end + 1;
    end = after < len ? after : len;
  }
  // Refuses a start at or past the end and reversed bounds: 5-3 gives end 4. An empty file thus
  // satisfies no range.
  if (range->start >= len || end <= range->start) return std::nullopt;
  return Span{range->start, end};
}

}  // namespace vorla::torrent
