// player/window: the player in the application's main window: its host and
// surface parent on the webview layer, the window's event handler and
// resize steps, and the widget tree for the log and the control file.
// Uses: the player (player/*.h) and its folders, platform, base.
//
// The main window's event handler: fits the video surface on every resize
// and scale change (dimming the continuation while the resize lasts), and
// holds a close request back while a player exists, handing the teardown
// to the shell's close thread.
#pragma once

#include <functional>

#include "platform/app.h"

namespace vorla::player {

struct OnMainWindowEvent {
  weft::AppHandle app;
  // Starts the shell's close teardown (its close_thread_main) with a clone
  // of the handle; runs on an unnamed detached thread.
  std::function<void(weft::AppHandle)> close_thread_main;

  void operator()(weft::WindowEvent& event) const;
};

// The handler to install with Window::on_event.
OnMainWindowEvent on_main_window_event(weft::AppHandle app, std::function<void(weft::AppHandle)> close_thread_main);

}  // namespace vorla::player
