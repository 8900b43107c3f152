#include "shell/configure/configure_window.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <thread>

#include "shell/configure/addon_url.h"
#include "shell/configure/url.h"

namespace vorla::configure {

ErrorOr<void> addon_configure(const weft::AppHandle& app, const std::string& url) {
  const url::Url parsed = TRY(url::parse_url(url));
  if (parsed.scheme != "http" && parsed.scheme != "https") return fail("configure pages are web pages");

  if (auto old = app.window_by_label(kConfigureLabel)) (void)old->destroy();  // goes without a close request

  weft::WindowConfig config;
  config.label = kConfigureLabel;
  // The normal form, never the text as given: the window reads only a text
  // that begins with "http://" or "https://" as a web address, so
  // "HTTP://h/x" or "http:h/x" would otherwise open one of the
  // application's own pages.
  config.url = url::serialize(parsed);
  config.web_only = true;
  config.title = "Vorla";
  config.width = 1100;
  config.height = 820;
  config.center = true;
  // The window belongs to the app; a weak reference keeps the app from
  // owning itself through the window's handler.
  std::weak_ptr<weft::detail::AppCore> weak = app.core();
  config.on_navigation = [weak](const std::string& target) {
    auto core = weak.lock();
    if (!core) return true;
    return on_configure_navigation(weft::AppHandle(core), target);
  };
  TRY(app.create_window(config));
  return {};
}

bool on_configure_navigation(const weft::AppHandle& app, const std::string& url) {
  auto addon = configured_addon_url(url);
  if (!addon) return true;
  app.emit(kConfiguredEvent, nlohmann::json(*addon));
  std::thread([app] { close_configure_window(app); }).detach();
  return false;
}

void close_configure_window(const weft::AppHandle& app) {
  if (auto window = app.window_by_label(kConfigureLabel)) (void)window->close();
}

}  // namespace vorla::configure
