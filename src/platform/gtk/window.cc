// Windows: a GtkWindow holding a GtkOverlay, whose bottom layer takes the
// video surface and whose top layer is the window's one WebKitWebView.
#include <gdk/gdkx.h>

#include <cmath>
#include <cstring>
#include <utility>

#include "platform/gtk/internal.h"
#include "platform/gtk/page_layer.h"
#include "platform/interface_script.h"
#include "platform/video_surface.h"

namespace weft {
namespace detail {
namespace {

constexpr const char* kWindowGone = "the window is gone";

int scale_of(GtkWidget* w) { return std::max(1, gtk_widget_get_scale_factor(w)); }

void apply_background(GtkWidget* window, const WindowConfig& config) {
  Rgba bg = config.background_color.value_or(Rgba{0, 0, 0, 255});
  if (config.transparent) {
    // An RGBA visual lets the desktop show through what nothing paints.
    GdkScreen* screen = gtk_widget_get_screen(window);
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(window, visual);
    gtk_widget_set_app_paintable(window, TRUE);
  }
  char css[160];
  std::snprintf(css, sizeof css, "window { background-color: rgba(%u,%u,%u,%.3f); }", bg.r, bg.g, bg.b,
                config.transparent ? bg.a / 255.0 : 1.0);
  GtkCssProvider* provider = gtk_css_provider_new();
  gtk_css_provider_load_from_data(provider, css, -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(provider),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(provider);
}

bool is_web_url(const std::string& url) { return url.rfind("http://", 0) == 0 || url.rfind("https://", 0) == 0; }

std::string page_address(const std::string& url) {
  if (is_web_url(url) || url.rfind("app://", 0) == 0) return url;
  std::string path = url;
  if (path.empty() || path[0] != '/') path = "/" + path;
  return std::string(kAppOrigin) + path;
}

// The schemes through which the application serves its own pages and
// commands (WebKit hands URIs over with the scheme in lower case).
bool is_own_scheme(const std::string& uri) { return uri.rfind("app:", 0) == 0 || uri.rfind("ipc:", 0) == 0; }

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* w = static_cast<WindowCore*>(data);
  WindowEvent event{WindowEvent::Kind::CloseRequested};
  w->dispatch(event);
  return event.close_prevented ? TRUE : FALSE;  // FALSE: GTK destroys the window
}

void on_destroy(GtkWidget*, gpointer data) {
  auto* w = static_cast<WindowCore*>(data);
  auto app = w->app.lock();
  w->native = 0;
  w->window = nullptr;
  w->overlay = nullptr;
  w->webview = nullptr;
  WindowEvent event{WindowEvent::Kind::Destroyed};
  w->dispatch(event);
  if (app) app->forget_window(w);
}

void on_size_allocate(GtkWidget* widget, GdkRectangle* alloc, gpointer data) {
  auto* w = static_cast<WindowCore*>(data);
  int scale = scale_of(widget);
  int width = alloc->width * scale, height = alloc->height * scale;
  if (width == w->last_width && height == w->last_height) return;
  w->last_width = width;
  w->last_height = height;
  WindowEvent event{WindowEvent::Kind::Resized, width, height};
  w->dispatch(event);
  if (auto app = w->app.lock()) {
    char payload[64];
    std::snprintf(payload, sizeof payload, "{\"width\":%d,\"height\":%d}", width, height);
    deliver_event(*app, "weft://resize", payload, w);
  }
}

void on_scale_changed(GObject* object, GParamSpec*, gpointer data) {
  auto* w = static_cast<WindowCore*>(data);
  WindowEvent event{WindowEvent::Kind::ScaleFactorChanged};
  event.scale_factor = scale_of(GTK_WIDGET(object));
  w->dispatch(event);
}

gboolean on_focus(GtkWidget*, GdkEventFocus* focus, gpointer data) {
  WindowEvent event{WindowEvent::Kind::Focused};
  event.focused = focus->in != 0;
  static_cast<WindowCore*>(data)->dispatch(event);
  return FALSE;
}

std::string request_uri(WebKitURIRequest* request) {
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  return uri ? uri : "";
}

// WebKit asks for frames inside the page too and does not say which frame a
// navigation action is for. The navigation handler therefore hears of a
// navigation where WebKit does tell: the top frame's answer (response
// decision), the top frame's failure without one (load-failed), or its
// new fragment (the view's address).
gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  auto* w = static_cast<WindowCore*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    if (!w->on_navigation || !webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
    if (!w->on_navigation(request_uri(webkit_response_policy_decision_get_request(response)))) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    return FALSE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  std::string uri = request_uri(webkit_navigation_action_get_request(action));
  if (w->web_only && is_own_scheme(uri)) {
    // Neither the page nor any frame in it: an own page there would count
    // as the application's.
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    // Pages get no second window. A window that watches its navigations
    // (an addon's configure page) follows the link in place, where its
    // handler sees it; the application's own window never trades its page
    // for another site's.
    webkit_policy_decision_ignore(decision);
    if (w->on_navigation) webkit_web_view_load_uri(view, uri.c_str());
    return TRUE;
  }
  return FALSE;
}

// Emitted for the top frame only.
gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* failing_uri, GError* error, gpointer data) {
  auto* w = static_cast<WindowCore*>(data);
  if (!w->on_navigation || !failing_uri) return FALSE;
  // A cancelled load, or one that a response decision already stopped, was
  // seen by the handler or replaced by another navigation.
  if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
      g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE))
    return FALSE;
  // TRUE: no error page; the page that was shown stays.
  return w->on_navigation(failing_uri) ? FALSE : TRUE;
}

std::string without_fragment(const std::string& uri) { return uri.substr(0, uri.find('#')); }

// A navigation to a new fragment of the shown page has no answer and no
// load: the top frame's new address is the only sign of it. It has
// happened by then; a handler that refuses it has already acted on it.
void on_uri_changed(GObject* object, GParamSpec*, gpointer data) {
  auto* w = static_cast<WindowCore*>(data);
  const char* uri = webkit_web_view_get_uri(WEBKIT_WEB_VIEW(object));
  std::string now = uri ? uri : "";
  const std::string before = std::exchange(w->shown_uri, now);
  if (!w->on_navigation || now == before || now.find('#') == std::string::npos) return;
  if (before.empty() || without_fragment(now) != without_fragment(before)) return;
  (void)w->on_navigation(now);
}

// Runs before the webview's own draw. A layered webview's page is drawn
// into its layer and the layer painted in its place: the same pixels, kept
// for the video frames to come.
gboolean on_view_draw(GtkWidget* view, cairo_t* cr, gpointer data) {
  auto* w = static_cast<WindowCore*>(data);
  if (!w->page_layer) return FALSE;
  int scale = scale_of(view);
  bool again = w->page_layer->draw(
      cr, gtk_widget_get_allocated_width(view) * scale, gtk_widget_get_allocated_height(view) * scale, scale,
      [view](cairo_t* layer) { GTK_WIDGET_GET_CLASS(view)->draw(view, layer); });
  if (again) gtk_widget_queue_draw(view);
  return TRUE;
}

// A clear webview over the software video surface on X11 draws through a
// layer that the surface puts together with each frame off the main thread
// (the surface takes it once it exists). WebKit then composites only what
// changes on the page: on a software GL renderer a whole composite of the
// view costs tens of milliseconds for a change of a few pixels. Its picture
// is then clear outside the change, which the layer tells apart from the
// page's own clear pixels by the mark painted over the page's root
// background.
bool layer_the_view(WebKitWebView* view, const Rgba& background) {
  if (background.a != 0 || !GDK_IS_X11_DISPLAY(gtk_widget_get_display(GTK_WIDGET(view))) ||
      video_surface_choice().backend != VideoSurface::Backend::Software)
    return false;
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  WebKitFeatureList* features = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features, i);
    if (std::strcmp(webkit_feature_get_identifier(feature), "UseDamagingInformationForCompositing") == 0)
      webkit_settings_set_feature_enabled(settings, feature, TRUE);
  }
  webkit_feature_list_unref(features);
  WebKitUserStyleSheet* mark = webkit_user_style_sheet_new(kClearMarkStyle, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                           WEBKIT_USER_STYLE_LEVEL_USER, nullptr, nullptr);
  webkit_user_content_manager_add_style_sheet(webkit_web_view_get_user_content_manager(view), mark);
  webkit_user_style_sheet_unref(mark);
  return true;
}

void on_view_mapping(GtkWidget* view, gpointer data) {
  auto* w = static_cast<WindowCore*>(data);
  if (w->page_layer) w->page_layer->set_shown(gtk_widget_get_mapped(view));
}

void run_script(WebKitWebView* view, const std::string& script) {
  webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_COMMITTED) return;
  auto* w = static_cast<WindowCore*>(data);
  // A new page starts without listeners.
  w->listeners.clear();
  if (!w->first_commit) {
    w->first_commit = true;
    auto scripts = std::move(w->pending_scripts);
    for (const auto& script : scripts) run_script(view, script);
  }
}

}  // namespace

void WindowCore::dispatch(WindowEvent& event) {
  // Copy: a handler may register another one.
  auto copy = handlers;
  for (auto& h : copy) h(event);
}

ErrorOr<std::shared_ptr<WindowCore>> AppCore::create_window(const WindowConfig& config) {
  {
    std::lock_guard lock(windows_mutex);
    for (auto& w : windows)
      if (w->label == config.label) return vorla::fail("a window with the label `" + config.label + "` already exists");
  }
  if (config.web_only && !is_web_url(config.url))
    return vorla::fail("the window `" + config.label + "` shows web pages only, not `" + config.url + "`");
  auto core = std::make_shared<WindowCore>();
  core->app = weak_from_this();
  core->label = config.label;
  core->on_navigation = config.on_navigation;
  core->web_only = config.web_only;

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), config.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), static_cast<int>(std::lround(config.width)),
                              static_cast<int>(std::lround(config.height)));
  if (config.min_width || config.min_height || config.max_width || config.max_height) {
    GdkGeometry geometry{};
    int hints = 0;
    if (config.min_width || config.min_height) {
      geometry.min_width = static_cast<int>(config.min_width.value_or(0));
      geometry.min_height = static_cast<int>(config.min_height.value_or(0));
      hints |= GDK_HINT_MIN_SIZE;
    }
    if (config.max_width || config.max_height) {
      geometry.max_width = static_cast<int>(config.max_width.value_or(G_MAXSHORT));
      geometry.max_height = static_cast<int>(config.max_height.value_or(G_MAXSHORT));
      hints |= GDK_HINT_MAX_SIZE;
    }
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &geometry, static_cast<GdkWindowHints>(hints));
  }
  if (config.center)
    gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  else if (config.x && config.y)
    gtk_window_move(GTK_WINDOW(window), static_cast<int>(*config.x), static_cast<int>(*config.y));
  gtk_window_set_decorated(GTK_WINDOW(window), config.decorations);
  gtk_window_set_resizable(GTK_WINDOW(window), config.resizable);
  gtk_window_set_deletable(GTK_WINDOW(window), config.closable);
  gtk_window_set_keep_above(GTK_WINDOW(window), config.always_on_top);
  gtk_window_set_keep_below(GTK_WINDOW(window), config.always_on_bottom);
  gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window), config.skip_taskbar);
  gtk_window_set_accept_focus(GTK_WINDOW(window), config.focusable);
  if (context.default_window_icon) {
    const RgbaImage& icon = *context.default_window_icon;
    if (icon.width > 0 && icon.rgba.size() == std::size_t(icon.width) * icon.height * 4) {
      GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
      GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, int(icon.width),
                                                    int(icon.height), int(icon.width) * 4);
      gtk_window_set_icon(GTK_WINDOW(window), pixbuf);
      g_object_unref(pixbuf);
      g_bytes_unref(bytes);
    }
  }
  apply_background(window, config);

  GtkWidget* overlay = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(window), overlay);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  if (context.config.with_global_interface) {
    for (const auto& script : context.global_scripts) {
      WebKitUserScript* user_script = webkit_user_script_new(
          script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
          nullptr, nullptr);
      webkit_user_content_manager_add_script(content, user_script);
      webkit_user_script_unref(user_script);
    }
  }
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content,
                                            "web-context", webkit_web_context_get_default(), nullptr));
  g_object_unref(content);
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_developer_extras(settings, config.devtools.value_or(false));
  if (config.user_agent) webkit_settings_set_user_agent(settings, config.user_agent->c_str());
  // A window's own colour, else clear for a transparent window, else opaque
  // white: a page that paints no background must not show the window's
  // black through it. Only windows that ask for it (the main window, over
  // its video) let what lies beneath show.
  Rgba bg = config.background_color.value_or(config.transparent ? Rgba{0, 0, 0, 0} : Rgba{255, 255, 255, 255});
  GdkRGBA view_bg{bg.r / 255.0, bg.g / 255.0, bg.b / 255.0, bg.a / 255.0};
  webkit_web_view_set_background_color(view, &view_bg);
  if (layer_the_view(view, bg)) core->page_layer = std::make_shared<PageLayer>();
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay), GTK_WIDGET(view));
  gtk_overlay_set_overlay_pass_through(GTK_OVERLAY(overlay), GTK_WIDGET(view), FALSE);

  core->window = window;
  core->native = reinterpret_cast<std::uintptr_t>(window);
  core->overlay = overlay;
  core->webview = view;

  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), core.get());
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), core.get());
  g_signal_connect(overlay, "size-allocate", G_CALLBACK(on_size_allocate), core.get());
  g_signal_connect(window, "notify::scale-factor", G_CALLBACK(on_scale_changed), core.get());
  g_signal_connect(window, "focus-in-event", G_CALLBACK(on_focus), core.get());
  g_signal_connect(window, "focus-out-event", G_CALLBACK(on_focus), core.get());
  g_signal_connect(view, "draw", G_CALLBACK(on_view_draw), core.get());
  g_signal_connect(view, "map", G_CALLBACK(on_view_mapping), core.get());
  g_signal_connect(view, "unmap", G_CALLBACK(on_view_mapping), core.get());
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), core.get());
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), core.get());
  g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), core.get());
  g_signal_connect(view, "notify::uri", G_CALLBACK(on_uri_changed), core.get());

  {
    std::lock_guard lock(windows_mutex);
    windows.push_back(core);
    by_view[view] = core;
  }
  webkit_web_view_load_uri(view, page_address(config.url).c_str());
  if (config.maximized) gtk_window_maximize(GTK_WINDOW(window));
  if (config.fullscreen) gtk_window_fullscreen(GTK_WINDOW(window));
  if (config.visible) gtk_widget_show_all(window);
  else gtk_widget_show_all(overlay);
  if (config.visible && config.focus) gtk_window_present(GTK_WINDOW(window));
  return core;
}

}  // namespace detail

// --------------------------------------------------------------- Window

namespace {

// Runs `fn` on the main thread with a live window, or fails.
template <typename F>
auto on_window(const std::shared_ptr<detail::WindowCore>& core, F fn) -> ErrorOr<decltype(fn(*core))> {
  using R = decltype(fn(*core));
  auto app = core->app.lock();
  if (!app) return vorla::fail(detail::kWindowGone);
  auto result = AppHandle(app).run_on_main_thread_and_wait([core, fn]() -> ErrorOr<R> {
    if (!core->alive()) return vorla::fail(detail::kWindowGone);
    if constexpr (std::is_void_v<R>) {
      fn(*core);
      return {};
    } else {
      return fn(*core);
    }
  });
  if (!result) return vorla::fail(result.error());
  return *result;
}

// As `on_window`, for what may take a window and its view down: run from
// inside the engine's request callback (a page's call), it waits for the
// next turn of the loop, as the engine still uses the view on return.
template <typename F>
ErrorOr<void> on_window_outside_engine(const std::shared_ptr<detail::WindowCore>& core, F fn) {
  auto app = core->app.lock();
  if (!app) return vorla::fail(detail::kWindowGone);
  if (!app->on_main_thread() || app->engine_calls == 0) return on_window(core, fn);
  if (!core->alive()) return vorla::fail(detail::kWindowGone);
  return app->post([core, fn] {
    if (core->alive()) fn(*core);
  });
}

}  // namespace

const std::string& Window::label() const { return core_->label; }

AppHandle Window::app() const { return AppHandle(core_->app.lock()); }

ErrorOr<void> Window::eval_script(const std::string& script) const {
  auto app = core_->app.lock();
  if (!app) return vorla::fail(detail::kWindowGone);
  auto core = core_;
  // Fire and forget: the script's own result is not reported.
  return app->post([core, script] {
    if (!core->alive()) return;
    if (!core->first_commit)
      core->pending_scripts.push_back(script);
    else
      detail::run_script(core->webview, script);
  });
}

ErrorOr<void> Window::set_size_physical(std::uint32_t width, std::uint32_t height) const {
  return on_window(core_, [=](detail::WindowCore& w) {
    int scale = std::max(1, gtk_widget_get_scale_factor(w.window));
    gtk_window_resize(GTK_WINDOW(w.window), std::max<int>(1, width / scale), std::max<int>(1, height / scale));
  });
}

ErrorOr<void> Window::set_fullscreen(bool on) const {
  return on_window(core_, [=](detail::WindowCore& w) {
    if (on)
      gtk_window_fullscreen(GTK_WINDOW(w.window));
    else
      gtk_window_unfullscreen(GTK_WINDOW(w.window));
  });
}

ErrorOr<void> Window::close() const {
  return on_window_outside_engine(core_, [](detail::WindowCore& w) {
    // As if the user closed it: handlers may hold the close back.
    GdkEvent* event = gdk_event_new(GDK_DELETE);
    event->any.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(w.window)));
    event->any.send_event = TRUE;
    gtk_main_do_event(event);
    gdk_event_free(event);
  });
}

ErrorOr<void> Window::destroy() const {
  return on_window_outside_engine(core_, [](detail::WindowCore& w) { gtk_widget_destroy(w.window); });
}

ErrorOr<std::string> Window::url() const {
  return on_window(core_, [](detail::WindowCore& w) {
    const char* uri = webkit_web_view_get_uri(w.webview);
    return std::string(uri ? uri : "");
  });
}

ErrorOr<std::pair<int, int>> Window::inner_size() const {
  return on_window(core_, [](detail::WindowCore& w) {
    int scale = std::max(1, gtk_widget_get_scale_factor(w.window));
    int width = gtk_widget_get_allocated_width(w.overlay), height = gtk_widget_get_allocated_height(w.overlay);
    if (!gtk_widget_get_realized(w.overlay)) gtk_window_get_size(GTK_WINDOW(w.window), &width, &height);
    return std::pair<int, int>(width * scale, height * scale);
  });
}

ErrorOr<double> Window::scale_factor() const {
  return on_window(core_, [](detail::WindowCore& w) {
    return static_cast<double>(std::max(1, gtk_widget_get_scale_factor(w.window)));
  });
}

void Window::on_event(std::function<void(WindowEvent&)> handler) const {
  auto core = core_;
  auto app = core->app.lock();
  if (!app) return;
  if (app->on_main_thread()) {
    core->handlers.push_back(std::move(handler));
  } else {
    (void)app->post([core, h = std::move(handler)]() mutable { core->handlers.push_back(std::move(h)); });
  }
}

ErrorOr<std::uintptr_t> Window::native_handle() const {
  // The value is only read here; using it is main-thread work.
  std::uintptr_t window = core_->native.load();
  if (!window) return vorla::fail(detail::kWindowGone);
  return window;
}

}  // namespace weft
