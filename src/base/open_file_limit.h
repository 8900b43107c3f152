// The process's limit of open files.
#pragma once

#include <cstdint>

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

}  // namespace vorla
