// The player's host and surface parent on the application's webview layer.
#pragma once

#include "platform/app.h"
#include "player/host.h"

namespace vorla::player {

// Keeps an app handle of its own, so a host can live on after the call that made it, as the shared
// one made in Player::load may.
class AppPlayerHost : public PlayerHost {
 public:
  explicit AppPlayerHost(weft::AppHandle app) : app_(std::move(app)) {}
  ErrorOr<void> run_on_main_thread_and_wait(std::function<void()> fn) const override;
  void emit(const std::string& event, const nlohmann::json& payload) const override;

 private:
  weft::AppHandle app_;
};

// Holds the window by value and has no state besides it; each call asks the window afresh, so a
// handle is never cached here.
class WindowSurfaceParent : public SurfaceParent {
 public:
  explicit WindowSurfaceParent(weft::Window window) : window_(std::move(window)) {}
  ErrorOr<std::uintptr_t> native_handle() const override;
  ErrorOr<std::unique_ptr<weft::VideoSurface>> create_video_surface() const override;
  void log_window_tree() const override;

 private:
  weft::Window window_;
};

}  // namespace vorla::player
