// Whether the update check offers a release, by the order of semantic
// versions.
#pragma once

#include <string_view>

#include "base/semver.h"

namespace vorla::update {

// Whether the update check offers `release` to a host running `running`:
// newer when both parse; offered when only the running version does not
// parse; never when the release version does not parse.
bool is_offered(std::string_view release, std::string_view running);

}  // namespace vorla::update
