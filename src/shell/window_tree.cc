/*
 * Walks a widget tree recursively, either to turn it into indented text or to switch the
 * visibility of widgets by class. The text walk appends to one vector shared by all its levels,
 * which is joined afterwards into a single log entry.
 */
#include "shell/window_tree.h"

#include <cstdio>

#include "base/log.h"
#include "platform/widgets.h"

namespace vorla {

void describe_window_tree(std::uintptr_t parent, unsigned depth, std::vector<std::string>& lines) {
  for (std::uintptr_t child : weft::child_widgets(parent)) {
    weft::WidgetGeometry g = weft::widget_geometry(child);
    char handle[32];
    std::snprintf(handle, sizeof handle, "0x%llx", static_cast<unsigned long long>(child));
    std::string line(depth * 2, ' ');
    line += weft::widget_class_name(child);
    line += " ";
    line += handle;
    line += " " + std::to_string(g.width) + "x" + std::to_string(g.height);
    if (!g.visible) line += " hidden";
    line += " ex=0x0";
    // Pushed before the recursion, so a widget's line precedes those of its children.
    lines.push_back(std::move(line));
    describe_window_tree(child, depth + 1, lines);
  }
}

void log_window_tree(std::uintptr_t parent) {
  std::vector<std::string> lines;
  describe_window_tree(parent, 1, lines);
  std::string text = "surface: window tree (siblings top to bottom):\n";
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) text += "\n";
    text += lines[i];
  }
  write_log_line(text);
}

unsigned show_descendants(std::uintptr_t parent, const std::string& class_name, bool visible) {
  unsigned count = 0;
  for (std::uintptr_t child : weft::child_widgets(parent)) {
    if (weft::widget_class_name(child) == class_name) {
      weft::set_widget_visible(child, visible);
      ++count;
    }
    // Descends whether or not the child matched, so matches nested inside a match are switched and
    // counted too.
    count += show_descendants(child, class_name, visible);
  }
  return count;
}

}  // namespace vorla
