// The application's identity, fixed at build time.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace vorla::config {

inline constexpr std::string_view kProductName = "Vorla";
inline constexpr std::string_view kVersion = "0.1.38";
inline constexpr std::string_view kIdentifier = "app.vorla.desktop";
inline constexpr std::string_view kPackageName = "vorla-shell";

// The parts of a semantic version text ("1.2.3-rc.1+build.5"), as views
// into that text.
struct SemVerParts {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::string_view pre, build;
};

namespace detail {

constexpr bool is_alnum_or_hyphen(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// A decimal number without leading zeros; advances `pos`.
constexpr std::optional<std::uint64_t> parse_number(std::string_view t, std::size_t& pos) {
  const std::size_t start = pos;
  std::uint64_t v = 0;
  while (pos < t.size() && t[pos] >= '0' && t[pos] <= '9') {
    const std::uint64_t digit = static_cast<std::uint64_t>(t[pos] - '0');
    if (v > (UINT64_MAX - digit) / 10) return std::nullopt;
    v = v * 10 + digit;
    ++pos;
  }
  if (pos == start || (pos - start > 1 && t[start] == '0')) return std::nullopt;
  return v;
}

// Dot-separated non-empty identifiers of [0-9A-Za-z-]; numeric ones of the
// pre-release part carry no leading zeros.
constexpr bool valid_identifiers(std::string_view t, bool numeric_rule) {
  if (t.empty()) return false;
  std::size_t start = 0;
  while (true) {
    std::size_t end = t.find('.', start);
    if (end == std::string_view::npos) end = t.size();
    const std::string_view id = t.substr(start, end - start);
    if (id.empty()) return false;
    bool numeric = true;
    for (char c : id) {
      if (!is_alnum_or_hyphen(c)) return false;
      if (c < '0' || c > '9') numeric = false;
    }
    if (numeric_rule && numeric && id.size() > 1 && id[0] == '0') return false;
    if (end == t.size()) return true;
    start = end + 1;
  }
}

}  // namespace detail

// Semantic Versioning 2.0.0 text to its parts; none when malformed.
constexpr std::optional<SemVerParts> parse_semver(std::string_view t) {
  SemVerParts v;
  std::size_t pos = 0;
  auto major = detail::parse_number(t, pos);
  if (!major || pos >= t.size() || t[pos++] != '.') return std::nullopt;
  auto minor = detail::parse_number(t, pos);
  if (!minor || pos >= t.size() || t[pos++] != '.') return std::nullopt;
  auto patch = detail::parse_number(t, pos);
  if (!patch) return std::nullopt;
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  const std::size_t plus = t.find('+', pos);
  const std::string_view rest = t.substr(pos, plus == std::string_view::npos ? t.npos : plus - pos);
  if (!rest.empty()) {
    if (rest[0] != '-' || !detail::valid_identifiers(rest.substr(1), true)) return std::nullopt;
    v.pre = rest.substr(1);
  }
  if (plus != std::string_view::npos) {
    v.build = t.substr(plus + 1);
    if (!detail::valid_identifiers(v.build, false)) return std::nullopt;
  }
  return v;
}

static_assert(parse_semver(kVersion).has_value(), "the version must be a semantic version");

}  // namespace vorla::config
