/*
 * Routes the main window's events: size and scale changes go to the resize steps, and a close
 * request is held back while a player is loaded so that a separate thread can tear it down. Other
 * events pass untouched.
 */
#include "player/window/window_events.h"

#include <thread>

#include "base/log.h"
#include "player/player.h"
#include "player/window/main_window_resize.h"

namespace vorla::player {

OnMainWindowEvent on_main_window_event(weft::AppHandle app, std::function<void(weft::AppHandle)> close_thread_main) {
  return OnMainWindowEvent{std::move(app), std::move(close_thread_main)};
}

void OnMainWindowEvent::operator()(weft::WindowEvent& event) const {
  using Kind = weft::WindowEvent::Kind;
  auto player = app.state<Player>();
  if (!player) return;
  if (event.kind == Kind::Resized || event.kind == Kind::ScaleFactorChanged) {
    on_main_window_resized(*player);
    return;
  }
  if (event.kind == Kind::CloseRequested) {
    // With no player loaded there is nothing to tear down, and the window closes in the ordinary
    // way.
    if (!player_loaded(*player)) return;
    event.prevent_close();
    try {
      // The thread gets copies of the function and the handle, since it is detached and may
      // outlast this handler.
      std::thread([fn = close_thread_main, handle = app] { if (fn) fn(handle); }).detach();
    } catch (const std::system_error&) {
      // Without the close thread the window would never close.
      event.close_prevented = false;
      write_log_line("close: cannot start the close thread");
    }
  }
}

}  // namespace vorla::player
