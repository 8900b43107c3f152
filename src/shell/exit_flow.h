// Orderly close and exit: the player and the torrent engine are torn down
// on short-lived threads of their own, then the process exits with the
// code of the first exit request.
#pragma once

#include <atomic>
#include <functional>
#include <optional>
#include <thread>

#include "base/error.h"
#include "platform/app.h"

namespace vorla {

// Set by the first exit request of the run; never cleared.
extern std::atomic<bool> EXITING;

// What close and exit act on. The application's own hooks work on the
// shared Player and Torrents; tests put doubles in.
struct ExitHooks {
  std::function<bool()> player_loaded;                 // never blocks
  std::function<ErrorOr<void>()> destroy_player;       // may wait for the main thread
  std::function<void()> shutdown_torrents;             // blocks until done
  std::function<void(int code)> request_exit;          // raises an exit request
  std::function<void(std::function<void()>)> start_thread = [](std::function<void()> body) {
    std::thread(std::move(body)).detach();
  };
};

// The run-event callback: holds the first exit request back (unless it
// carries the restart code) and starts the exit thread. A termination
// request of the system (a signal) goes the same way; one that comes while
// the teardown already runs is held back, so it cannot cut it short.
void on_run_event(weft::RunEvent& event, const ExitHooks& hooks);

// The main window's close requests, on the main thread. Once one close was
// held back for the close thread, or the exit teardown has begun, every
// later close waits for that teardown: the window must outlive the player's
// surface, which the teardown removes.
class CloseGate {
 public:
  // `player_handler` is the player's window-event handler, which holds a
  // close back and starts the close thread while a player exists.
  void on_window_event(weft::WindowEvent& event, const std::function<void(weft::WindowEvent&)>& player_handler);

 private:
  bool closing_ = false;  // main thread only
};

// The close thread's body: destroys the player, then asks to exit with 0,
// unless an exit began meanwhile, which then ends the process itself.
void close_main_window(const ExitHooks& hooks);

// The exit thread's body: waits for a close thread's destroy under way,
// destroys a live player, shuts the torrent engine down, then asks to exit
// with `code` (0 when none).
void shutdown_and_exit(std::optional<int> code, const ExitHooks& hooks);

}  // namespace vorla
