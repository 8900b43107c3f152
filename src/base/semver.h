// Semantic versions (SemVer 2.0.0 syntax, strictly) and their order,
// build metadata included.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorla {

struct SemanticVersion {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;    // dot-separated pre-release identifiers
  std::vector<std::string> build;  // dot-separated build identifiers
};

// Three numeric parts without leading zeros, an optional "-" pre-release
// and an optional "+" build part; no "v" prefix, no white space.
std::optional<SemanticVersion> parse_semver(std::string_view text);

// Major, minor, patch; then the pre-release (none ranks above any); then the
// build part (none ranks below any; numeric identifiers by value, with equal
// values the one with fewer digits lower).
std::strong_ordering compare(const SemanticVersion& a, const SemanticVersion& b);

}  // namespace vorla
