// Internals of the GTK backend, shared by its files and nothing else.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <typeindex>
#include <vector>

#include "platform/acl.h"
#include "platform/app.h"

namespace weft::detail {

// Owns one GObject reference.
template <typename T>
class GRef {
 public:
  GRef() = default;
  explicit GRef(T* p) : p_(p) {}  // adopts a reference
  static GRef ref(T* p) { return GRef(p ? static_cast<T*>(g_object_ref(p)) : nullptr); }
  GRef(const GRef& o) : p_(o.p_ ? static_cast<T*>(g_object_ref(o.p_)) : nullptr) {}
  GRef(GRef&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
  GRef& operator=(GRef o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~GRef() {
    if (p_) g_object_unref(p_);
  }
  T* get() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

struct AppCore;
class PageLayer;

struct WindowCore {
  std::weak_ptr<AppCore> app;
  std::string label;
  // Main thread only from here on.
  GtkWidget* window = nullptr;   // GtkWindow; null once destroyed
  GtkWidget* overlay = nullptr;  // GtkOverlay: surface at the bottom, webview above
  WebKitWebView* webview = nullptr;
  std::atomic<std::uintptr_t> native{0};  // the GtkWindow, readable from any thread
  NavigationHandler on_navigation;
  bool web_only = false;  // never loads the application's own pages
  std::string shown_uri;  // the top frame's address as last seen
  std::vector<std::function<void(WindowEvent&)>> handlers;
  std::map<std::string, std::set<std::uint64_t>> listeners;  // event -> listener ids
  int last_width = -1, last_height = -1;
  // Scripts wait for the first page to commit: before that they would run
  // in the blank document the webview starts with.
  bool first_commit = false;
  std::vector<std::string> pending_scripts;
  bool has_surface = false;
  // A clear webview over a software video surface draws into this layer,
  // which is then painted in its place; the surface puts its frames
  // together with it.
  std::shared_ptr<PageLayer> page_layer;

  bool alive() const { return window != nullptr; }
  void dispatch(WindowEvent& event);
};

struct AppCore : std::enable_shared_from_this<AppCore> {
  std::map<std::type_index, std::shared_ptr<void>> states;
  CommandHandler command_handler;
  std::function<ErrorOr<void>(const AppHandle&)> setup_hook;
  std::function<void(const AppHandle&, RunEvent&)> run_callback;

  AppContext context;
  std::thread::id main_thread;

  // Closures posted to the main thread.
  std::mutex post_mutex;
  std::deque<std::function<void()>> posted;
  bool accepting = true;
  bool drain_scheduled = false;

  // Windows, in creation order; the list is read from any thread.
  mutable std::mutex windows_mutex;
  std::vector<std::shared_ptr<WindowCore>> windows;
  std::map<WebKitWebView*, std::weak_ptr<WindowCore>> by_view;

  GMainLoop* loop = nullptr;
  int exit_code = 0;
  bool restart_after_loop = false;
  std::vector<std::string> argv;  // this process's arguments, for restarts

  // Bridge calls, numbered as they arrive; they run in that order once
  // their bodies are read (main thread only).
  std::uint64_t ipc_arrived = 0, ipc_dispatched = 0;
  std::map<std::uint64_t, std::function<void()>> ipc_ready;
  // Main thread: how deep calls run inside the engine's own request
  // callback. While they do, a window is closed or destroyed only in a
  // later turn of the loop, so the calling view outlives the callback.
  int engine_calls = 0;

  AppCore() = default;
  AppCore(const AppCore&) = delete;
  AppCore& operator=(const AppCore&) = delete;
  ~AppCore() {
    if (loop) g_main_loop_unref(loop);
  }

  AppHandle handle() { return AppHandle(shared_from_this()); }
  bool on_main_thread() const { return std::this_thread::get_id() == main_thread; }
  ErrorOr<void> post(std::function<void()> fn);
  // Once the loop has ended: refuses further posts and drops the closures
  // still queued, which breaks their waiters' channels.
  void close_posting();
  void drain_posted();

  std::shared_ptr<WindowCore> window_for_view(WebKitWebView* view);
  ErrorOr<std::shared_ptr<WindowCore>> create_window(const WindowConfig& config);
  void forget_window(WindowCore* window);

  // Main thread: raises an exit request; ends the loop unless held back.
  void request_exit(std::optional<int> code, bool termination = false);
  [[noreturn]] void restart_now();
};

// Registers the app: and ipc: schemes on the default web context (once).
void register_schemes(const std::shared_ptr<AppCore>& app);

// Answers a page request of the application's own origin from the assets.
void serve_app_request(AppCore& app, WebKitURISchemeRequest* request);

// Routes one bridge call (main thread).
void handle_ipc_request(AppCore& app, WebKitURISchemeRequest* request);

// Runs a built-in operation that admission let through. An event's
// payload comes already written as JSON text (off the main thread).
void run_builtin(AppCore& app, WindowCore& window, const std::string& key, const nlohmann::json& args,
                 const std::string& payload_json, const Reply& reply);

// Whether a built-in call carries an event payload to pass on.
bool emits_event(const std::string& key);

// Sends an event to the webviews that listen for it (main thread).
void deliver_event(AppCore& app, const std::string& event, const std::string& payload_json,
                   WindowCore* only = nullptr);

// Where a bridge call comes from: local only for the application's own
// page in the calling view, as the engine's Origin header proves.
Origin call_origin(WebKitURISchemeRequest* request);

inline constexpr const char* kAppOrigin = "app://localhost";

}  // namespace weft::detail
