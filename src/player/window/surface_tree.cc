/*
 * Walks the widget tree below a window and turns it into indented text for one log record. The
 * platform layer supplies children, class names and geometry; the walk keeps no state besides the
 * caller's list of lines.
 */
#include "player/window/surface_tree.h"

#include "player/mpv/strf.h"

#include "base/log.h"
#include "platform/widgets.h"

namespace vorla::player {

std::vector<std::uintptr_t> child_windows(std::uintptr_t parent) { return weft::child_widgets(parent); }

std::string window_class_name(std::uintptr_t window) { return weft::widget_class_name(window); }

// Appends to `lines` without clearing it. Each child's line comes before those of its own
// children: A holding B, then C, gives A, B, C, with B two spaces further in.
void describe_window_tree(std::uintptr_t parent, unsigned depth, std::vector<std::string>& lines) {
  for (std::uintptr_t child : child_windows(parent)) {
    auto g = weft::widget_geometry(child);
    lines.push_back(strf("{}{} 0x{:x} {}x{}{} ex=0x0", std::string(depth * 2, ' '), window_class_name(child), child,
                                g.width, g.height, g.visible ? "" : " hidden"));
    describe_window_tree(child, depth + 1, lines);
  }
}

void log_window_tree(std::uintptr_t parent) {
  std::vector<std::string> lines;
  describe_window_tree(parent, 1, lines);
  std::string text = "surface: window tree (siblings top to bottom):\n";
  for (std::size_t i = 0; i < lines.size(); ++i) text += (i ? "\n" : "") + lines[i];
  write_log_line(text);
}

}  // namespace vorla::player
