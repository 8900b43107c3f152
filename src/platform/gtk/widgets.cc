// The widget tree of windows, walked on the main thread.
#include <gtk/gtk.h>

#include "platform/widgets.h"

namespace weft {
namespace {

GtkWidget* widget(std::uintptr_t handle) { return reinterpret_cast<GtkWidget*>(handle); }

}  // namespace

// Lists direct children only, and a null handle or a non-container gives an empty list. The
// handles hold no reference, so each is good only while its widget lives.
std::vector<std::uintptr_t> child_widgets(std::uintptr_t parent) {
  std::vector<std::uintptr_t> out;
  GtkWidget* w = widget(parent);
  if (!w || !GTK_IS_CONTAINER(w)) return out;
  GList* children = gtk_container_get_children(GTK_CONTAINER(w));
  for (GList* l = children; l; l = l->next) out.push_back(reinterpret_cast<std::uintptr_t>(l->data));
  // Frees the list cells alone; the widgets still belong to the container.
  g_list_free(children);
  // An overlay paints its main child first and each overlay above the
  // previous one: topmost first means the reverse of that order.
  if (GTK_IS_OVERLAY(w)) {
    GtkWidget* main_child = gtk_bin_get_child(GTK_BIN(w));
    std::vector<std::uintptr_t> ordered;
    // With main child M and overlays A then B, the list M, A, B becomes B, A, M.
    for (auto it = out.rbegin(); it != out.rend(); ++it)
      if (widget(*it) != main_child) ordered.push_back(*it);
    if (main_child) ordered.push_back(reinterpret_cast<std::uintptr_t>(main_child));
    return ordered;
  }
  return out;
}

std::string widget_class_name(std::uintptr_t handle) {
  GtkWidget* w = widget(handle);
  if (!w) return {};
  std::string name = G_OBJECT_TYPE_NAME(w);
  if (name.size() > 127) name.resize(127);
  return name;
}

WidgetGeometry widget_geometry(std::uintptr_t handle) {
  WidgetGeometry g;
  GtkWidget* w = widget(handle);
  if (!w) return g;
  int scale = std::max(1, gtk_widget_get_scale_factor(w));
  // Before it is realized, a window has no useful allocation, so its requested size stands in.
  if (GTK_IS_WINDOW(w) && !gtk_widget_get_realized(w)) {
    gtk_window_get_size(GTK_WINDOW(w), &g.width, &g.height);
  } else {
    g.width = gtk_widget_get_allocated_width(w);
    g.height = gtk_widget_get_allocated_height(w);
  }
  // GTK sizes are in logical pixels: 800x600 at scale 2 becomes 1600x1200.
  g.width *= scale;
  g.height *= scale;
  // Also false when an ancestor is hidden, whatever the widget's own flag says.
  g.visible = gtk_widget_is_visible(w);
  return g;
}

void set_widget_visible(std::uintptr_t handle, bool visible) {
  if (GtkWidget* w = widget(handle)) gtk_widget_set_visible(w, visible);
}

}  // namespace weft
