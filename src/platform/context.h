// What the webview layer is built from: the application's configuration,
// its window descriptions, its embedded assets and its access rules.
// Plain data; the application fills it, the layer reads it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace weft {

class AccessAuthority;

struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
};

// Called for every navigation of a window's top frame (links, redirects,
// script navigation, new-window requests, which load in place): once the
// answer's head is in, or when the navigation failed without one (a scheme
// the webview cannot show, an unreachable server). Navigations of frames
// inside the page never reach it. False cancels the navigation: the page
// that was shown stays.
using NavigationHandler = std::function<bool(const std::string& url)>;

// One window with its one webview. Sizes are logical pixels.
struct WindowConfig {
  std::string label = "main";
  // An application page ("index.html", served from the assets) or an
  // absolute http(s) URL; only a text that begins with "http://" or
  // "https://" counts as the latter, so pass URLs in their normal form.
  std::string url = "index.html";
  std::string title;
  double width = 800, height = 600;
  std::optional<double> min_width, min_height, max_width, max_height;
  std::optional<double> x, y;
  bool center = false;
  bool decorations = true;
  bool transparent = false;
  std::optional<Rgba> background_color;
  bool resizable = true, maximizable = true, minimizable = true, closable = true;
  bool visible = true, focus = true, focusable = true;
  bool fullscreen = false, maximized = false;
  bool always_on_top = false, always_on_bottom = false, skip_taskbar = false;
  bool drag_drop_enabled = true;
  bool create = true;
  bool shadow = true;
  bool zoom_hotkeys_enabled = false;
  bool incognito = false;
  std::optional<bool> devtools;
  std::optional<std::string> user_agent;
  NavigationHandler on_navigation;
  // A window for outside web pages: its url must be an absolute http(s)
  // URL, and no frame of it ever loads one of the application's own pages.
  bool web_only = false;
};

// Width x height pixels, row by row from the top, RGBA bytes.
struct RgbaImage {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> rgba;
};

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::string pre, build;
  std::string to_string() const;
};

struct PackageInfo {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string crate_name;
};

struct BuildConfig {
  std::string frontend_dist;
  std::string dev_url;
};

struct HostConfig {
  std::optional<std::string> schema;
  std::string product_name;
  std::string main_binary_name;
  std::string version;
  std::string identifier;
  BuildConfig build;
  std::vector<std::string> bundle_icons;
  std::vector<WindowConfig> windows;
  bool with_global_interface = false;
  std::optional<std::string> csp;
};

// The embedded front end: files by URL path ("/index.html").
class AssetSource {
 public:
  virtual ~AssetSource() = default;
  // The file's decompressed bytes, or none.
  virtual std::optional<std::vector<std::uint8_t>> get(std::string_view key) const = 0;
  // Every (key, compressed bytes) entry in table order.
  virtual void iterate(
      const std::function<void(std::string_view key, std::string_view compressed)>& fn) const = 0;
  // Content-security hashes for a page: its own, then the script hashes.
  virtual std::vector<std::string> csp_hashes(std::string_view page_key) const = 0;
};

// How pages reach the command bridge; only the direct form exists here.
enum class PagePattern { Direct };

struct AppContext {
  HostConfig config;
  std::unique_ptr<AssetSource> assets;
  std::optional<RgbaImage> default_window_icon;
  PackageInfo package;
  std::shared_ptr<AccessAuthority> authority;
  // Scripts run in every application page before its own scripts.
  std::vector<std::string> global_scripts;
  PagePattern pattern = PagePattern::Direct;
};

}  // namespace weft
