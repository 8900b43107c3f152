// The control file's "show" walk. Main thread only.
#pragma once

#include <cstdint>
#include <string>

namespace vorla {

// Shows or hides every descendant of `parent` (not `parent` itself) whose
// class name is exactly `class_name`, depth first; returns how many matched.
unsigned show_descendants(std::uintptr_t parent, const std::string& class_name, bool visible);

}  // namespace vorla
