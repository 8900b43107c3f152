// The widget tree under a window as log text, and the show/hide walk of the
// control file's "show" line. Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vorla {

// One line per widget under `parent`, depth first, children of `parent`
// indented by `depth` levels of two spaces: "<class> 0x<handle> <w>x<h>
// [hidden] ex=0x0". Widgets have no extended style; it is written as 0x0.
void describe_window_tree(std::uintptr_t parent, unsigned depth, std::vector<std::string>& lines);

// Logs "surface: window tree (siblings top to bottom):" and the lines.
void log_window_tree(std::uintptr_t parent);

// Shows or hides every descendant of `parent` whose class name is exactly
// `class_name`; returns how many matched.
unsigned show_descendants(std::uintptr_t parent, const std::string& class_name, bool visible);

}  // namespace vorla
