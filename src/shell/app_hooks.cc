/*
 * Joins the shell to the player and the torrents. It fills in the hooks that the close and exit
 * steps call, builds the main window's event handler from a close gate and the player's own
 * handler, and carries out control commands on the window and the player. Window walks are posted
 * to the main thread; the other commands run on the caller's thread as far as this code goes.
 */
#include "shell/app_hooks.h"

#include <chrono>
#include <thread>

#include "base/log.h"
#include "player/player.h"
#include "player/records/records_json.h"
#include "player/window/surface_tree.h"
#include "player/window/window_events.h"
#include "shell/show_windows.h"
#include "torrent/torrents.h"

namespace vorla {

// Player and Torrents are looked up once, here, so both must already be app state. The hooks
// capture what was found along with copies of the app handle, and so do not depend on the caller's
// reference.
ExitHooks app_exit_hooks(const weft::AppHandle& app) {
  ExitHooks hooks;
  auto player = app.state<player::Player>();
  auto torrents = app.state<torrent::Torrents>();
  hooks.player_loaded = [player] { return player::player_loaded(*player); };
  hooks.destroy_player = [player, app] { return player->destroy(app); };
  hooks.shutdown_torrents = [torrents] { torrents->shutdown(); };
  hooks.request_exit = [app](int code) { app.exit(code); };
  return hooks;
}

void close_thread_main(weft::AppHandle app) { close_main_window(app_exit_hooks(app)); }

std::function<void(weft::WindowEvent&)> main_window_handler(const weft::AppHandle& app) {
  // The gate is shared because a std::function may be copied: every copy of the handler then works
  // on the same gate rather than on one of its own.
  auto gate = std::make_shared<CloseGate>();
  std::function<void(weft::WindowEvent&)> player_handler = player::on_main_window_event(app, close_thread_main);
  return [gate, player_handler](weft::WindowEvent& event) { gate->on_window_event(event, player_handler); };
}

namespace {

// The window is empty until has_main_window() finds it. A caller must get true from that before
// any action that uses the window, load included; play, stop, pause, seek, volume, framing and
// destroy need only the player.
class AppCtlActions final : public CtlActions {
 public:
  explicit AppCtlActions(weft::AppHandle app) : app_(std::move(app)), player_(app_.state<player::Player>()) {}

  bool has_main_window() override {
    // Looked up anew on each call, so a window that has gone since the last command is noticed and
    // the old one is not kept.
    window_ = app_.window_by_label("main");
    return window_.has_value();
  }
  ErrorOr<void> eval_js(const std::string& script) override { return window_->eval_script(script); }
  ErrorOr<void> load(const std::string& url) override { return player_->load(app_, *window_, url); }
  ErrorOr<void> play() override { return player_->play(); }
  ErrorOr<void> stop() override { return player_->stop(); }
  ErrorOr<void> pause() override { return player_->pause(); }
  ErrorOr<void> seek(double seconds, const std::string& mode) override { return player_->seek(seconds, mode); }
  ErrorOr<void> set_volume(double volume) override { return player_->set_volume(volume); }
  ErrorOr<void> destroy() override { return player_->destroy(app_); }
  ErrorOr<void> framing(const std::string& json) override {
    // Text that does not parse returns its error here, and the player's framing stays as it was.
    auto framing = TRY(player::read_framing_text(json));
    return player_->set_framing(framing);
  }
  ErrorOr<void> set_size(std::uint32_t width, std::uint32_t height) override {
    return window_->set_size_physical(width, height);
  }
  ErrorOr<void> set_fullscreen(bool on) override { return window_->set_fullscreen(on); }
  ErrorOr<void> main_handle() override {
    // Only whether the handle can be had matters; its value is dropped.
    TRY(window_->native_handle());
    return {};
  }
  // The walks read the window's handle on the main thread: the window may
  // have gone between the post and the walk.
  ErrorOr<void> show(const std::string& class_name, bool visible) override {
    // The lambda owns copies, as it may run after this call has returned. The result therefore
    // tells only whether the post worked; the number of windows changed goes to the log.
    return app_.post([window = *window_, class_name, visible] {
      auto handle = window.native_handle();
      if (!handle) return;
      unsigned count = show_descendants(*handle, class_name, visible);
      write_log_line("ctl: show " + class_name + " " + (visible ? "true" : "false") + ": " +
                     std::to_string(count) + " window(s)");
    });
  }
  ErrorOr<void> children() override {
    return app_.post([window = *window_] {
      if (auto handle = window.native_handle()) player::log_window_tree(*handle);
    });
  }
  void sleep_ms(std::uint64_t ms) override {
    // In steps: a count near 2^64 would overflow the clock's own units.
    constexpr std::uint64_t kStep = 1ull << 40;
    while (ms > 0) {
      std::uint64_t step = std::min(ms, kStep);
      std::this_thread::sleep_for(std::chrono::milliseconds(step));
      ms -= step;
    }
  }

 private:
  weft::AppHandle app_;
  std::shared_ptr<player::Player> player_;
  std::optional<weft::Window> window_;
};

}  // namespace

// Each call makes a separate object that has no window yet.
std::unique_ptr<CtlActions> app_ctl_actions(const weft::AppHandle& app) {
  return std::make_unique<AppCtlActions>(app);
}

}  // namespace vorla
