// The widget tree of a window, for diagnostics and tests. Handles are the
// opaque values of Window::native_handle and VideoSurface::handle. Main
// thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace weft {

// Direct children, topmost first.
std::vector<std::uintptr_t> child_widgets(std::uintptr_t parent);

// The widget's type name (for example "VorlaVideoSurface"), cut to 127
// characters.
std::string widget_class_name(std::uintptr_t widget);

struct WidgetGeometry {
  int width = 0, height = 0;
  bool visible = false;
};
WidgetGeometry widget_geometry(std::uintptr_t widget);

void set_widget_visible(std::uintptr_t widget, bool visible);

}  // namespace weft
