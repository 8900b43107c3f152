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
// carries the restart code) and starts the exit thread.
void on_run_event(weft::RunEvent& event, const ExitHooks& hooks);

// The close thread's body: destroys the player, then asks to exit with 0.
void close_main_window(const ExitHooks& hooks);

// The exit thread's body: destroys a live player, shuts the torrent engine
// down, then asks to exit with `code` (0 when none).
void shutdown_and_exit(std::optional<int> code, const ExitHooks& hooks);

}  // namespace vorla
