/*
 * Text is taken apart from its end: parse_semver cuts off the build part, then the pre-release,
 * and what is left must be exactly three numbers. One bad piece makes the whole result nullopt, so
 * no half-filled version gets out. compare goes field by field, stops at the first difference and
 * orders pre-release and build identifiers by the same routine.
 */
#include "base/semver.h"

#include <algorithm>

namespace vorla {
namespace {

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_ident_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

std::optional<std::uint64_t> parse_number(std::string_view s) {
  if (!all_digits(s)) return std::nullopt;
  if (s.size() > 1 && s[0] == '0') return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, since unsigned overflow would wrap silently. With v at
    // 1844674407370955161 a digit 5 still fits and gives UINT64_MAX, while a 6 is refused.
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

std::optional<std::vector<std::string>> parse_identifiers(std::string_view s, bool numeric_leading_zero_ok) {
  std::vector<std::string> out;
  for (;;) {
    // Without a dot, substr takes all that is left. A trailing dot, as in "a.", leaves an empty
    // last identifier, which is refused.
    auto dot = s.find('.');
    std::string_view id = s.substr(0, dot);
    if (id.empty() || !std::all_of(id.begin(), id.end(), is_ident_char)) return std::nullopt;
    if (!numeric_leading_zero_ok && all_digits(id) && id.size() > 1 && id[0] == '0') return std::nullopt;
    out.emplace_back(id);
    if (dot == std::string_view::npos) return out;
    s.remove_prefix(dot + 1);
  }
}

// Digits compared by value: fewer significant digits is smaller.
std::strong_ordering compare_numeric(std::string_view a, std::string_view b) {
  // Working on text lets identifiers of any length be compared without overflow. "007" becomes "7"
  // and ranks below "10" because it is shorter.
  auto strip = [](std::string_view s) {
    auto nz = s.find_first_not_of('0');
    return nz == std::string_view::npos ? std::string_view() : s.substr(nz);
  };
  std::string_view x = strip(a), y = strip(b);
  if (auto c = x.size() <=> y.size(); c != 0) return c;
  if (auto c = x.compare(y) <=> 0; c != 0) return c;
  return a.size() <=> b.size();  // equal values: fewer digits first
}

std::strong_ordering compare_identifiers(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    const bool na = all_digits(a[i]), nb = all_digits(b[i]);
    std::strong_ordering c = std::strong_ordering::equal;
    if (na && nb)
      c = compare_numeric(a[i], b[i]);
    else if (na)
      c = std::strong_ordering::less;
    else if (nb)
      c = std::strong_ordering::greater;
    else
      c = a[i].compare(b[i]) <=> 0;
    // The first difference decides. If one list is the start of the other, the shorter ranks
    // lower: "alpha" before "alpha.1".
    if (c != 0) return c;
  }
  return a.size() <=> b.size();
}

}  // namespace

std::optional<SemanticVersion> parse_semver(std::string_view text) {
  SemanticVersion v;
  std::string_view rest = text;
  // The plus must be looked for before the dash, because a build part may hold dashes: in
  // "1.0.0+a-b" there is no pre-release.
  auto plus = rest.find('+');
  if (plus != std::string_view::npos) {
    auto build = parse_identifiers(rest.substr(plus + 1), true);
    if (!build) return std::nullopt;
    v.build = std::move(*build);
    rest = rest.substr(0, plus);
  }
  auto dash = rest.find('-');
  if (dash != std::string_view::npos) {
    auto pre = parse_identifiers(rest.substr(dash + 1), false);
    if (!pre) return std::nullopt;
    v.pre = std::move(*pre);
    rest = rest.substr(0, dash);
  }
  std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    auto dot = rest.find('.');
    if ((i < 2) == (dot == std::string_view::npos)) return std::nullopt;
    auto n = parse_number(rest.substr(0, dot));
    if (!n) return std::nullopt;
    *parts[i] = *n;
    rest = i < 2 ? rest.substr(dot + 1) : std::string_view();
  }
  return v;
}

std::strong_ordering compare(const SemanticVersion& a, const SemanticVersion& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  if (a.pre.empty() != b.pre.empty()) return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  if (auto c = compare_identifiers(a.pre, b.pre); c != 0) return c;
  return compare_identifiers(a.build, b.build);
}


}  // namespace vorla
