// The application context that the webview layer is built from: identity,
// the main window's description, the embedded front end, the default
// window icon, package information, the access rules and the injected
// page script.
#pragma once

#include <optional>

#include "config/assets.h"
#include "platform/context.h"

namespace vorla::config {

// The main window as it opens without command-line changes.
weft::WindowConfig main_window_config();

// The product icon compiled into the program; none if its data is not
// width x height RGBA pixels.
std::optional<weft::RgbaImage> default_window_icon();

// Builds the whole context; `assets` moves into a block of its own behind
// the context's asset source. Called once at start-up.
weft::AppContext generate_context(AssetTable assets);

}  // namespace vorla::config
