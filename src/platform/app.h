// The webview application layer: one process, windows that each hold one
// webview, a command bridge between pages and the host, events to pages,
// shared state, and the main-thread event loop.
//
// Threading: the event loop runs on the main thread. Window and application
// operations may be called from any thread; off the main thread they are
// carried out on it (and waited for where they return a result). Once the
// loop has ended, waiting operations fail with kLoopGone instead of hanging.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <typeindex>
#include <variant>
#include <vector>

#include "base/error.h"
#include "platform/context.h"

namespace weft {

using vorla::ErrorOr;
using Json = nlohmann::json;
// Objects whose keys must keep their insertion order on the wire.
using OrderedJson = nlohmann::ordered_json;

inline constexpr const char* kLoopGone = "the event loop has ended";
// A closure posted to the main thread was dropped without running.
inline constexpr const char* kClosedChannel = "receiving on a closed channel";
// Exit code of a restart requested off the main thread.
inline constexpr int kRestartCode = 2147483647;
// The layer's own name, as its version command reports it.
inline constexpr const char* kLayerName = "weft";
inline constexpr const char* kLayerVersion = "0.1.38";

namespace detail {
struct AppCore;
struct WindowCore;
}  // namespace detail

class AppHandle;
class Runtime;
class VideoSurface;

// ---------------------------------------------------------------- events

struct WindowEvent {
  enum class Kind { Resized, ScaleFactorChanged, CloseRequested, Destroyed, Focused };
  Kind kind;
  int width = 0, height = 0;  // Resized: the new inner size, physical pixels
  double scale_factor = 1.0;  // ScaleFactorChanged
  bool focused = false;       // Focused
  // CloseRequested only: keeps the window open.
  void prevent_close() { close_prevented = true; }
  bool close_prevented = false;
};

struct RunEvent {
  enum class Kind { Ready, ExitRequested, Exit };
  Kind kind;
  std::optional<int> code;  // ExitRequested: the requested code, if any
  // ExitRequested only: the system asks the process to end (on this
  // platform SIGINT, SIGTERM or SIGHUP). Such a request carries no code.
  bool termination = false;
  // ExitRequested only: keeps the loop running.
  void prevent_exit() { exit_prevented = true; }
  bool exit_prevented = false;
};

// ------------------------------------------------------------- commands

// Where one call's reply goes. The bridge's sink answers the page: status
// 200 with the reply's body, or another status with the error text as a
// JSON string. Tests put their own sinks in.
class ReplySink {
 public:
  virtual ~ReplySink() = default;
  virtual void deliver(int status, const std::string& content_type, std::string body) = 0;
};

// The reply side of one call. Copies share one state; the first reply wins
// and later ones are ignored, so a page never sees two replies. A call
// whose every copy is dropped unanswered gets an error reply.
class Reply {
 public:
  struct State;
  Reply() = default;
  explicit Reply(std::unique_ptr<ReplySink> sink);
  void ok(const Json& value) const;
  void ok(const OrderedJson& value) const;
  void ok_null() const;
  void ok_bytes(std::vector<std::uint8_t> bytes) const;
  void err(const std::string& text) const;

 private:
  void send(int status, const char* content_type, std::string body) const;
  std::shared_ptr<State> state_;
};

// A page's view of one window (each window holds exactly one webview).
class Window {
 public:
  Window() = default;
  explicit Window(std::shared_ptr<detail::WindowCore> core) : core_(std::move(core)) {}
  explicit operator bool() const { return static_cast<bool>(core_); }

  const std::string& label() const;
  AppHandle app() const;

  // Runs a script in the webview; reports nothing of its result.
  ErrorOr<void> eval_script(const std::string& script) const;
  ErrorOr<void> set_size_physical(std::uint32_t width, std::uint32_t height) const;
  ErrorOr<void> set_fullscreen(bool on) const;
  ErrorOr<void> close() const;    // a regular close request
  ErrorOr<void> destroy() const;  // goes without a close request

  // The page address the webview shows, and the inner size in physical px.
  ErrorOr<std::string> url() const;
  ErrorOr<std::pair<int, int>> inner_size() const;
  ErrorOr<double> scale_factor() const;

  // Registers a handler called on the main thread for every window event.
  void on_event(std::function<void(WindowEvent&)> handler) const;

  // The native widget of the window (its top-level GtkWindow), as an
  // opaque handle for the widget-tree functions of widgets.h.
  ErrorOr<std::uintptr_t> native_handle() const;

  // Main thread only: creates the video surface in the bottom layer of
  // the window, beneath the webview; one per window.
  ErrorOr<std::unique_ptr<VideoSurface>> create_video_surface() const;

  bool operator==(const Window& other) const { return core_ == other.core_; }
  const std::shared_ptr<detail::WindowCore>& core() const { return core_; }

 private:
  std::shared_ptr<detail::WindowCore> core_;
};


// -------------------------------------------------------------- the app

class AppHandle {
 public:
  AppHandle() = default;
  explicit AppHandle(std::shared_ptr<detail::AppCore> core) : core_(std::move(core)) {}
  explicit operator bool() const { return static_cast<bool>(core_); }

  // Shared state registered with AppBuilder::manage, looked up by type.
  template <typename T>
  std::shared_ptr<T> state() const {
    return std::static_pointer_cast<T>(state_by_type(typeid(T)));
  }

  // The window whose label is `label`, or none.
  std::optional<Window> window_by_label(const std::string& label) const;
  std::vector<Window> windows() const;
  // Creates a window (and its webview) from a description; any thread.
  ErrorOr<Window> create_window(const WindowConfig& config) const;

  // Asks the loop to exit with a code: raises an exit request.
  void exit(int code) const;
  // On the main thread: starts this executable again with the same
  // arguments and ends the process with 0 at once. Off it: an exit request
  // with kRestartCode, and the restart when the loop has ended.
  void restart() const;

  // Posts a closure to the main thread without waiting.
  ErrorOr<void> post(std::function<void()> fn) const;
  // Runs a closure on the main thread and waits for it; on the main
  // thread itself it runs at once.
  template <typename F>
  auto run_on_main_thread_and_wait(F&& fn) const -> ErrorOr<decltype(fn())>;
  bool on_main_thread() const;

  // Sends an event to every webview whose page listens for it.
  void emit(const std::string& event, const Json& payload) const;
  void emit(const std::string& event, const OrderedJson& payload) const;

  Runtime& runtime() const;
  const PackageInfo& package() const;
  const HostConfig& config() const;
  const AssetSource& assets() const;

  const std::shared_ptr<detail::AppCore>& core() const { return core_; }

 private:
  std::shared_ptr<void> state_by_type(std::type_index type) const;
  std::shared_ptr<detail::AppCore> core_;
};

// One call of an own command, handed to the command handler on the main
// thread. `args` is the JSON value of the call or, for a raw-bytes
// payload, null with `bytes` set.
struct CommandCall {
  CommandCall();
  CommandCall(CommandCall&&) noexcept;
  CommandCall& operator=(CommandCall&&) noexcept;
  ~CommandCall();

  std::string name;
  std::unique_ptr<Json> args;                       // set for a JSON payload
  std::string payload;                              // a JSON payload's text, as sent
  std::optional<std::vector<std::uint8_t>> bytes;   // set for a raw payload
  Window window;                                    // the calling window
  AppHandle app;                                    // the calling window's application
  Reply reply;
};

// Returns false when the name is not one of the handler's commands; the
// bridge then rejects the call with "Command {} not found".
using CommandHandler = std::function<bool(CommandCall&)>;

class AppBuilder {
 public:
  AppBuilder();
  ~AppBuilder();
  AppBuilder(AppBuilder&&) noexcept;

  template <typename T>
  AppBuilder& manage(std::shared_ptr<T> state) {
    return manage_erased(typeid(T), std::move(state));
  }
  AppBuilder& invoke_handler(CommandHandler handler);
  AppBuilder& setup(std::function<ErrorOr<void>(const AppHandle&)> hook);

  // Creates the windows of the context (those with `create`), then runs the
  // setup hook on the main thread before any other event.
  ErrorOr<AppHandle> build(AppContext context);

 private:
  AppBuilder& manage_erased(std::type_index type, std::shared_ptr<void> state);
  std::shared_ptr<detail::AppCore> core_;
};

// Runs the event loop on the calling (main) thread until the application
// exits, then ends the process with the exit code. While it runs, a request
// of the system to end the process is an exit request (`termination` set)
// instead of the end of the process.
[[noreturn]] void run(const AppHandle& app, std::function<void(const AppHandle&, RunEvent&)> on_event);

// ------------------------------------------------------- implementation

template <typename F>
auto AppHandle::run_on_main_thread_and_wait(F&& fn) const -> ErrorOr<decltype(fn())> {
  using R = decltype(fn());
  if (on_main_thread()) {
    if constexpr (std::is_void_v<R>) {
      fn();
      return {};
    } else {
      return fn();
    }
  }
  auto promise = std::make_shared<std::promise<R>>();
  auto future = promise->get_future();
  // The closure holds the only reference to the promise: dropped unrun, it
  // breaks the channel instead of leaving the waiter blocked for good.
  auto posted = post([promise = std::move(promise), f = std::forward<F>(fn)]() mutable {
    if constexpr (std::is_void_v<R>) {
      f();
      promise->set_value();
    } else {
      promise->set_value(f());
    }
  });
  if (!posted) return vorla::fail(posted.error());
  // A closure dropped unrun (the loop ended) breaks the promise.
  try {
    if constexpr (std::is_void_v<R>) {
      future.get();
      return {};
    } else {
      return future.get();
    }
  } catch (const std::future_error&) {
    return vorla::fail(kClosedChannel);
  }
}

}  // namespace weft
