/*
 * Passes the player's requests to its host and to its parent window on to the application and
 * window handles of the webview layer, returning their errors unchanged.
 */
#include "player/window/app_host.h"

#include <nlohmann/json.hpp>

#include "platform/video_surface.h"
#include "player/window/surface_tree.h"

namespace vorla::player {

ErrorOr<void> AppPlayerHost::run_on_main_thread_and_wait(std::function<void()> fn) const {
  return app_.run_on_main_thread_and_wait(std::move(fn));
}

void AppPlayerHost::emit(const std::string& event, const nlohmann::json& payload) const { app_.emit(event, payload); }

ErrorOr<std::uintptr_t> WindowSurfaceParent::native_handle() const { return window_.native_handle(); }

ErrorOr<std::unique_ptr<weft::VideoSurface>> WindowSurfaceParent::create_video_surface() const {
  return window_.create_video_surface();
}

void WindowSurfaceParent::log_window_tree() const {
  // The qualified name is needed: inside the class, the plain one finds this member, which takes
  // no argument. Without a native handle nothing is logged.
  if (auto h = window_.native_handle()) vorla::player::log_window_tree(*h);
}

}  // namespace vorla::player
