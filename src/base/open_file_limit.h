// The process's limit of open files.
#pragma once

#include <cstdint>
#include <optional>

#include "base/error.h"

namespace vorla {

struct OpenFileLimit {
  std::uint64_t before = 0;  // the soft limit found
  std::uint64_t now = 0;     // the soft limit in force afterwards
};

// Raises the soft limit of open files to the hard limit, so that a local
// program opening many connections to our loopback servers cannot exhaust
// the few descriptors a default soft limit leaves. Call it once, early,
// before threads start. The error is the system's text.
ErrorOr<OpenFileLimit> raise_open_file_limit();

// The soft limit this process was started with, when raise_open_file_limit
// changed it: a program started from here gets that one back, as it would
// from the user's shell. None while the limit is the one found at start.
std::optional<std::uint64_t> open_file_limit_at_start();

}  // namespace vorla
