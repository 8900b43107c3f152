// The addon configure window: a window of its own, labelled "configure",
// showing an addon's configuration page; a navigation to an addon link is
// cancelled, reported to the front end as "addon://configured" and closes
// the window.
#pragma once

#include <string>

#include "base/error.h"
#include "platform/app.h"

namespace vorla::configure {

inline constexpr const char* kConfigureLabel = "configure";
inline constexpr const char* kConfiguredEvent = "addon://configured";

// Opens the configure window on `url` (an absolute http or https URL),
// replacing a configure window that is open. Returns once the window exists.
ErrorOr<void> addon_configure(const weft::AppHandle& app, const std::string& url);

// The configure window's navigation handler: false for an addon link
// (after emitting it and starting the window's close), true otherwise.
bool on_configure_navigation(const weft::AppHandle& app, const std::string& url);

// A regular close request to the configure window, if one is open.
void close_configure_window(const weft::AppHandle& app);

}  // namespace vorla::configure
