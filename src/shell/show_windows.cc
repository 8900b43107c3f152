/*
 * Walks a widget tree recursively and sets the visibility of the widgets whose class name matches.
 */
#include "shell/show_windows.h"

#include "platform/widgets.h"
#include "player/window/surface_tree.h"

namespace vorla {

unsigned show_descendants(std::uintptr_t parent, const std::string& class_name, bool visible) {
  unsigned count = 0;
  for (std::uintptr_t child : player::child_windows(parent)) {
    if (player::window_class_name(child) == class_name) {
      weft::set_widget_visible(child, visible);
      ++count;
    }
    // Descends into matches too, so one nested in another is also set and counted.
    count += show_descendants(child, class_name, visible);
  }
  return count;
}

}  // namespace vorla
