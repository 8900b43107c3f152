/*
 * Assembles the context that the webview layer starts from. generate_context drives the rest: it
 * fills in the host configuration, takes over the asset table, adds icon and package data, then
 * builds the permission table and resolves the main window's capability against it. The same
 * identity constants feed the host configuration and the package information, so product name and
 * version agree in both.
 */
#include "config/app_context.h"

#include <memory>
#include <string>
#include <vector>

#include "base/semver.h"
#include "config/identity.h"
#include "config/permissions.h"
#include "config/window_icon.h"
#include "platform/acl.h"
#include "platform/interface_script.h"

namespace vorla::config {
namespace {

// The front end's development server; only development builds use it.
constexpr std::string_view kDevUrl = "http://127.0.0.1:5173";

weft::HostConfig host_config() {
  weft::HostConfig c;
  c.product_name = kProductName;
  c.main_binary_name = kProductName;
  c.version = kVersion;
  c.identifier = kIdentifier;
  c.build.frontend_dist = "../../../ui/dist";
  c.build.dev_url = kDevUrl;
  c.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                    "icons/icon.icns", "icons/icon.ico"};
  c.windows = {main_window_config()};
  c.with_global_interface = true;
  c.csp = std::nullopt;  // no content-security policy
  return c;
}

weft::PackageInfo package_info() {
  // The built-in text always reads; a failure would stop the start.
  const SemanticVersion v = parse_semver(kVersion).value();
  // Joins identifiers with dots: {"rc", "1"} becomes "rc.1". An empty list gives an empty text, as
  // for a version without a pre-release or build part.
  auto joined = [](const std::vector<std::string>& ids) {
    std::string out;
    for (const auto& id : ids) out += (out.empty() ? "" : ".") + id;
    return out;
  };
  weft::PackageInfo p;
  p.name = kProductName;
  p.version = weft::SemVer{v.major, v.minor, v.patch, joined(v.pre), joined(v.build)};
  p.authors = "";
  p.description = "Vorla's desktop shell over the weft webview layer and libmpv";
  p.crate_name = kPackageName;
  return p;
}

}  // namespace

weft::WindowConfig main_window_config() {
  weft::WindowConfig w;
  // Must stay equal to the window name in main_window_capability, which ties its grants to the
  // label "main".
  w.label = "main";
  w.url = "index.html";
  w.title = kProductName;
  w.width = 1600;
  w.height = 900;
  w.min_width = 960;
  w.min_height = 600;
  w.center = true;
  w.decorations = false;  // the front end draws its own window controls
  w.transparent = false;
  w.background_color = weft::Rgba{0, 0, 0, 0};  // the video surface shows through
  w.drag_drop_enabled = false;
  w.create = true;
  w.visible = w.focus = w.focusable = true;
  w.resizable = w.maximizable = w.minimizable = w.closable = true;
  w.shadow = true;
  w.fullscreen = w.maximized = false;
  w.always_on_top = w.always_on_bottom = w.skip_taskbar = false;
  w.incognito = false;
  w.zoom_hotkeys_enabled = false;
  return w;
}

std::optional<weft::RgbaImage> default_window_icon() {
  // The width is widened to std::size_t before the multiplication, so the product is not formed in
  // a narrower type; a 32 x 32 icon needs exactly 4096 bytes. Zero sides are tested separately
  // because empty pixel data would otherwise pass the size comparison.
  const WindowIconData& icon = window_icon_data();
  // The build step guarantees the shape; a mismatch means no icon rather
  // than a read past the pixel data.
  if (icon.width == 0 || icon.height == 0 ||
      icon.rgba.size() != std::size_t{icon.width} * icon.height * 4)
    return std::nullopt;
  weft::RgbaImage image;
  image.width = icon.width;
  image.height = icon.height;
  image.rgba.assign(icon.rgba.begin(), icon.rgba.end());
  return image;
}

weft::AppContext generate_context(AssetTable assets) {
  weft::AppContext ctx;
  ctx.config = host_config();
  ctx.assets = std::make_unique<AssetTable>(std::move(assets));
  ctx.default_window_icon = default_window_icon();
  ctx.package = package_info();
  weft::PermissionTable table = build_permission_table();
  // Resolving reads the table, so it has to happen before the next statement moves the table into
  // the authority.
  weft::ResolvedPermissions resolved = weft::resolve(table, {main_window_capability()});
  ctx.authority = std::make_shared<weft::AccessAuthority>(std::move(table), std::move(resolved));
  ctx.global_scripts = {weft::interface_script()};
  ctx.pattern = weft::PagePattern::Direct;
  return ctx;
}

}  // namespace vorla::config
