/*
 * Parses the release before the running version, so two unreadable versions yield no offer.
 */
#include "shell/update/semver.h"

namespace vorla::update {

bool is_offered(std::string_view release, std::string_view running) {
  auto r = parse_semver(release);
  if (!r) return false;
  auto cur = parse_semver(running);
  if (!cur) return true;
  return compare(*r, *cur) > 0;
}

}  // namespace vorla::update
