// The main window's widget tree, for the log and the control file's
// "children" and "show" lines. Main thread only. Handles are the opaque
// values of weft::Window::native_handle and weft::VideoSurface::handle.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vorla::player {

// Direct children, topmost first.
std::vector<std::uintptr_t> child_windows(std::uintptr_t parent);
// The widget's class name, cut to 127 characters.
std::string window_class_name(std::uintptr_t window);
// One line per descendant, depth first, the direct children indented by
// `depth` levels of two spaces: "{class} 0x{handle} {w}x{h}[ hidden] ex=0x0"
// (there is no extended style on this platform).
void describe_window_tree(std::uintptr_t parent, unsigned depth, std::vector<std::string>& lines);
// One log record: the heading and the lines of describe_window_tree.
void log_window_tree(std::uintptr_t parent);

}  // namespace vorla::player
