/*
 * Expands a compact list of command names into the permission table and states what the main
 * window may do with it. build_permission_table walks the areas, gives each command an allow and a
 * deny entry, and collects the allow identifiers of the default commands into the area's default
 * set. A final "core" entry refers to those sets by name. main_window_capability refers to the
 * same identifiers as plain strings, so a renamed command or area has to be changed there too.
 */
#include "config/permissions.h"

#include <algorithm>
#include <initializer_list>
#include <string>
#include <string_view>

#include "platform/app.h"

namespace vorla::config {
namespace {

using Names = std::initializer_list<std::string_view>;

// An initializer_list does not own its elements. The lists in kAreas last because that array has
// static storage; a spec filled from braces inside a function would refer to arrays that end with
// it.
struct AreaSpec {
  std::string_view area;
  Names defaults;  // commands whose allow permissions form the default set, in set order
  Names others;    // the remaining commands
};

// The framework-version command of "app" is named after the layer.
const std::string& layer_version_command() {
  static const std::string name = std::string(weft::kLayerName) + "_version";
  return name;
}

// The position of a name decides its reach: the first list is granted through the area's default
// set, the second only when a capability names the permission itself. Each added command brings
// two permissions, so the totals stated in the header change with this table.
const AreaSpec kAreas[] = {
    {"app",
     {"version", "name", "<layer>_version", "identifier", "bundle_type", "register_listener",
      "remove_listener", "supports_multiple_windows"},
     {"app_hide", "app_show", "default_window_icon", "exit", "fetch_data_store_identifiers",
      "remove_data_store", "set_app_theme", "set_dock_visibility"}},
    {"event", {"listen", "unlisten", "emit", "emit_to"}, {}},
    {"image", {"new", "from_bytes", "from_path", "rgba", "size"}, {}},
    {"menu",
     {"new", "append", "prepend", "insert", "remove", "remove_at", "items", "get", "popup",
      "create_default", "set_as_app_menu", "set_as_window_menu", "text", "set_text",
      "is_enabled", "set_enabled", "set_accelerator", "set_as_windows_menu_for_nsapp",
      "set_as_help_menu_for_nsapp", "is_checked", "set_checked", "set_icon"},
     {}},
    {"path",
     {"resolve_directory", "resolve", "normalize", "join", "dirname", "extname", "basename",
      "is_absolute"},
     {}},
    {"resources", {"close"}, {}},
    {"tray",
     {"new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip", "set_title",
      "set_visible", "set_temp_dir_path", "set_icon_as_template", "set_icon_with_as_template",
      "set_show_menu_on_left_click"},
     {}},
    {"webview",
     {"get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools"},
     {"clear_all_browsing_data", "create_webview", "create_webview_window", "print", "reparent",
      "set_webview_auto_resize", "set_webview_background_color", "set_webview_focus",
      "set_webview_position", "set_webview_size", "set_webview_zoom", "webview_close",
      "webview_hide", "webview_show"}},
    {"window",
     {"get_all_windows", "scale_factor", "inner_position", "outer_position", "inner_size",
      "outer_size", "is_fullscreen", "is_minimized", "is_maximized", "is_focused",
      "is_decorated", "is_resizable", "is_maximizable", "is_minimizable", "is_closable",
      "is_visible", "is_enabled", "title", "current_monitor", "primary_monitor",
      "monitor_from_point", "available_monitors", "cursor_position", "theme",
      "is_always_on_top", "activity_name", "scene_identifier", "internal_toggle_maximize"},
     {"center", "close", "create", "destroy", "hide", "maximize", "minimize",
      "request_user_attention", "set_always_on_bottom", "set_always_on_top",
      "set_background_color", "set_badge_count", "set_badge_label", "set_closable",
      "set_content_protected", "set_cursor_grab", "set_cursor_icon", "set_cursor_position",
      "set_cursor_visible", "set_decorations", "set_effects", "set_enabled", "set_focus",
      "set_focusable", "set_fullscreen", "set_fullscreen_on_monitor", "set_icon",
      "set_ignore_cursor_events", "set_max_size", "set_maximizable", "set_min_size",
      "set_minimizable", "set_overlay_icon", "set_position", "set_progress_bar",
      "set_resizable", "set_shadow", "set_simple_fullscreen", "set_size",
      "set_size_constraints", "set_skip_taskbar", "set_theme", "set_title",
      "set_title_bar_style", "set_visible_on_all_workspaces", "show", "start_dragging",
      "start_resize_dragging", "toggle_maximize", "unmaximize", "unminimize"}},
};

// Order of the umbrella's members.
constexpr std::string_view kUmbrellaOrder[] = {"path",  "event",     "window",
                                               "webview", "app",     "image",
                                               "resources", "menu", "tray"};

// Only the exact placeholder is replaced, because the layer's name comes from a constant outside
// this table; a plain "version" passes through unchanged.
std::string command_name(std::string_view listed) {
  return listed == "<layer>_version" ? layer_version_command() : std::string(listed);
}

// The identifiers use hyphens while the command lists keep the original underscores: "set_icon"
// yields "allow-set-icon" and "deny-set-icon", both carrying the command "set_icon".
void add_command(weft::AreaPermissions& area, const std::string& command) {
  weft::PermissionEntry allow;
  allow.identifier = permission_id("allow-", command);
  allow.allowed_commands = {command};
  weft::PermissionEntry deny;
  deny.identifier = permission_id("deny-", command);
  deny.denied_commands = {command};
  area.permissions.emplace(allow.identifier, std::move(allow));
  area.permissions.emplace(deny.identifier, std::move(deny));
}

}  // namespace

std::string permission_id(std::string_view prefix, std::string_view command) {
  std::string id(prefix);
  id += command;
  // Starts after the prefix, so underscores are replaced in the command part only: "allow-" with
  // "start_dragging" gives "allow-start-dragging".
  std::replace(id.begin() + static_cast<std::ptrdiff_t>(prefix.size()), id.end(), '_', '-');
  return id;
}

weft::PermissionTable build_permission_table() {
  weft::PermissionTable table;
  for (const AreaSpec& spec : kAreas) {
    weft::AreaPermissions area;
    weft::PermissionGroup defaults{"default", "", {}};
    for (std::string_view listed : spec.defaults) {
      const std::string command = command_name(listed);
      add_command(area, command);
      // Uses the same helper as add_command, so the member text matches the identifier of the
      // entry just added. The deny twin is left out of the set.
      defaults.members.push_back(permission_id("allow-", command));
    }
    // These commands get their permission pairs but no place in the default set, so "core:default"
    // does not reach them.
    for (std::string_view listed : spec.others) add_command(area, command_name(listed));
    area.default_set = std::move(defaults);
    table.emplace("core:" + std::string(spec.area), std::move(area));
  }

  weft::AreaPermissions core;
  weft::PermissionGroup umbrella{"default", "", {}};
  // The members are references such as "core:path:default", not copies of the sets. An area added
  // to kAreas must also be added to kUmbrellaOrder, or the umbrella will leave out its defaults.
  for (std::string_view area : kUmbrellaOrder)
    umbrella.members.push_back("core:" + std::string(area) + ":default");
  core.default_set = std::move(umbrella);
  table.emplace("core", std::move(core));
  return table;
}

weft::Capability main_window_capability() {
  weft::Capability cap;
  cap.windows = {"main"};
  cap.local = true;
  // Each text is a table key, a colon, and a set or permission name: "core:window" and
  // "allow-close" make "core:window:allow-close". Close, minimize, toggle-maximize, set-fullscreen
  // and start-dragging stand in the window area's second list and so need naming here;
  // is-fullscreen also arrives through the window defaults.
  cap.permissions = {
      "core:default",
      "core:window:allow-close",
      "core:window:allow-minimize",
      "core:window:allow-toggle-maximize",
      "core:window:allow-set-fullscreen",
      "core:window:allow-start-dragging",
      "core:window:allow-is-fullscreen",
  };
  return cap;
}

}  // namespace vorla::config
