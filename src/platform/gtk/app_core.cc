// The application object: shared state, the main-thread queue, the event
// loop with its exit requests, and restarts.
#include <glib-unix.h>
#include <signal.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "base/folders.h"
#include "base/spawn.h"
#include "platform/gtk/internal.h"
#include "platform/runtime.h"

namespace weft {
namespace detail {
namespace {

std::vector<std::string> read_own_argv() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  std::string current;
  for (char c : all) {
    if (c == '\0') {
      args.push_back(current);
      current.clear();
    } else {
      current += c;
    }
  }
  if (!current.empty()) args.push_back(current);
  return args;
}

gboolean drain_source(gpointer data) {
  static_cast<AppCore*>(data)->drain_posted();
  return G_SOURCE_REMOVE;
}

// SIGINT, SIGTERM and SIGHUP: how a terminal, a session manager or a test
// harness ends the process. Each becomes an exit request on the main
// thread, so the application tears down as when its window is closed.
gboolean on_termination_signal(gpointer data) {
  static_cast<AppCore*>(data)->request_exit(std::nullopt, /*termination=*/true);
  return G_SOURCE_CONTINUE;
}

void watch_termination_signals(AppCore& core) {
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) g_unix_signal_add(signal, on_termination_signal, &core);
}

}  // namespace

ErrorOr<void> AppCore::post(std::function<void()> fn) {
  std::lock_guard lock(post_mutex);
  if (!accepting) return vorla::fail(kLoopGone);
  posted.push_back(std::move(fn));
  if (!drain_scheduled) {
    drain_scheduled = true;
    // Default priority, not idle: while the video surface repaints all the
    // time, idle sources would starve.
    g_idle_add_full(G_PRIORITY_DEFAULT, drain_source, this, nullptr);
  }
  return {};
}

void AppCore::close_posting() {
  std::deque<std::function<void()>> dropped;
  std::lock_guard lock(post_mutex);
  accepting = false;
  dropped.swap(posted);
}

void AppCore::drain_posted() {
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(post_mutex);
    batch.swap(posted);
    drain_scheduled = false;
  }
  for (auto& fn : batch) {
    fn();
    fn = nullptr;
  }
}

std::shared_ptr<WindowCore> AppCore::window_for_view(WebKitWebView* view) {
  std::lock_guard lock(windows_mutex);
  auto it = by_view.find(view);
  return it == by_view.end() ? nullptr : it->second.lock();
}

void AppCore::forget_window(WindowCore* window) {
  bool last = false;
  {
    std::lock_guard lock(windows_mutex);
    std::erase_if(windows, [&](const auto& w) { return w.get() == window; });
    std::erase_if(by_view, [&](const auto& e) {
      auto w = e.second.lock();
      return !w || w.get() == window;
    });
    last = windows.empty();
  }
  // The loop raises an exit request without a code after the last window.
  if (last) request_exit(std::nullopt);
}

void AppCore::request_exit(std::optional<int> code, bool termination) {
  RunEvent event{RunEvent::Kind::ExitRequested, code};
  event.termination = termination;
  if (run_callback) run_callback(handle(), event);
  if (event.exit_prevented) return;
  exit_code = code.value_or(0);
  if (loop) g_main_loop_quit(loop);
}

void AppCore::restart_now() {
  auto exe = vorla::executable_path();
  if (exe && !argv.empty()) {
    std::vector<std::string> args = argv;
    args[0] = exe->string();
    // A failure to start is ignored: the process ends either way.
    (void)vorla::spawn_program(args, vorla::ProgramLookup::AsGiven);
  }
  std::fflush(nullptr);
  _exit(0);
}

}  // namespace detail

// ------------------------------------------------------------ AppHandle

std::shared_ptr<void> AppHandle::state_by_type(std::type_index type) const {
  auto it = core_->states.find(type);
  return it == core_->states.end() ? nullptr : it->second;
}

std::optional<Window> AppHandle::window_by_label(const std::string& label) const {
  std::lock_guard lock(core_->windows_mutex);
  for (auto& w : core_->windows)
    if (w->label == label) return Window(w);
  return std::nullopt;
}

std::vector<Window> AppHandle::windows() const {
  std::lock_guard lock(core_->windows_mutex);
  std::vector<Window> out;
  for (auto& w : core_->windows) out.emplace_back(w);
  return out;
}

ErrorOr<Window> AppHandle::create_window(const WindowConfig& config) const {
  auto core = core_;
  auto result = run_on_main_thread_and_wait([core, config]() -> ErrorOr<Window> {
    auto w = TRY(core->create_window(config));
    return Window(w);
  });
  if (!result) return vorla::fail(result.error());
  return *result;
}

void AppHandle::exit(int code) const {
  auto core = core_;
  auto posted = core->post([core, code] { core->request_exit(code); });
  // With the loop gone the process ends here with that code.
  if (!posted) {
    std::fflush(nullptr);
    _exit(code);
  }
}

void AppHandle::restart() const {
  if (on_main_thread()) core_->restart_now();
  auto core = core_;
  auto posted = core->post([core] {
    core->restart_after_loop = true;
    core->request_exit(kRestartCode);
  });
  if (!posted) core->restart_now();
}

ErrorOr<void> AppHandle::post(std::function<void()> fn) const { return core_->post(std::move(fn)); }

bool AppHandle::on_main_thread() const { return core_->on_main_thread(); }

Runtime& AppHandle::runtime() const { return Runtime::global(); }
const PackageInfo& AppHandle::package() const { return core_->context.package; }
const HostConfig& AppHandle::config() const { return core_->context.config; }
const AssetSource& AppHandle::assets() const { return *core_->context.assets; }

// ----------------------------------------------------------- AppBuilder

AppBuilder::AppBuilder() : core_(std::make_shared<detail::AppCore>()) {}
AppBuilder::~AppBuilder() = default;
AppBuilder::AppBuilder(AppBuilder&&) noexcept = default;

AppBuilder& AppBuilder::manage_erased(std::type_index type, std::shared_ptr<void> state) {
  core_->states[type] = std::move(state);
  return *this;
}

AppBuilder& AppBuilder::invoke_handler(CommandHandler handler) {
  core_->command_handler = std::move(handler);
  return *this;
}

AppBuilder& AppBuilder::setup(std::function<ErrorOr<void>(const AppHandle&)> hook) {
  core_->setup_hook = std::move(hook);
  return *this;
}

ErrorOr<AppHandle> AppBuilder::build(AppContext context) {
  auto core = core_;
  core->main_thread = std::this_thread::get_id();
  core->argv = detail::read_own_argv();
  vorla::executable_path();  // capture before anything can rename it
  if (!gtk_init_check(nullptr, nullptr)) return vorla::fail("failed to initialise GTK: no display");
  // GTK takes the locale from the environment; numbers must keep their
  // decimal point (libmpv refuses to start otherwise).
  std::setlocale(LC_NUMERIC, "C");
  if (!context.assets) return vorla::fail("the context has no assets");
  if (!context.authority) return vorla::fail("the context has no access authority");
  core->context = std::move(context);
  detail::register_schemes(core);
  core->loop = g_main_loop_new(nullptr, FALSE);
  for (const auto& config : core->context.config.windows) {
    if (!config.create) continue;
    TRY(core->create_window(config));
  }
  AppHandle handle(core);
  if (core->setup_hook) {
    auto hook = std::move(core->setup_hook);
    TRY(hook(handle));
  }
  return handle;
}

[[noreturn]] void run(const AppHandle& app, std::function<void(const AppHandle&, RunEvent&)> on_event) {
  auto core = app.core();
  core->run_callback = std::move(on_event);
  {
    RunEvent ready{RunEvent::Kind::Ready, std::nullopt};
    if (core->run_callback) core->run_callback(app, ready);
  }
  // The sources hold a plain pointer: the core outlives the loop, as the
  // process ends right after it.
  detail::watch_termination_signals(*core);
  g_main_loop_run(core->loop);
  // Closures that will never run break their waiters' channels now.
  core->close_posting();
  RunEvent exit_event{RunEvent::Kind::Exit, core->exit_code};
  if (core->run_callback) core->run_callback(app, exit_event);
  if (core->restart_after_loop && core->exit_code == kRestartCode) core->restart_now();
  std::fflush(nullptr);
  // Detached workers may still run; skip static destructors under them.
  _exit(core->exit_code);
}

}  // namespace weft
