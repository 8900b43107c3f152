// The webview layer's built-in operations as permissions: for every
// command of each of the nine areas an allow and a deny permission, each
// area's default set, and the umbrella entry "core" whose default set
// gathers the nine. Also the main window's capability over that table.
#pragma once

#include <string>
#include <string_view>

#include "platform/acl.h"

namespace vorla::config {

// Ten entries ("core", "core:app", ... "core:window"); 165 commands and
// 330 permissions in all.
weft::PermissionTable build_permission_table();

// The main window's grants: the umbrella default set and the window
// operations its own controls use (close, minimize, toggle maximize,
// fullscreen, dragging, the fullscreen query), for local pages of the
// window labelled "main".
weft::Capability main_window_capability();

// "allow-" or "deny-" + the command with "_" turned into "-".
std::string permission_id(std::string_view prefix, std::string_view command);

}  // namespace vorla::config
