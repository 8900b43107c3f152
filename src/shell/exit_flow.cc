#include "shell/exit_flow.h"

#include <mutex>

#include "base/log.h"

namespace vorla {

std::atomic<bool> EXITING{false};

void on_run_event(weft::RunEvent& event, const ExitHooks& hooks) {
  if (event.kind != weft::RunEvent::Kind::ExitRequested) return;
  if (event.termination) write_log_line("exit: termination requested");
  // Later requests pass at once, also while the teardown still runs; a
  // repeated termination request waits for the teardown under way.
  if (EXITING.exchange(true)) {
    if (event.termination) event.prevent_exit();
    return;
  }
  if (event.code != weft::kRestartCode) event.prevent_exit();
  auto code = event.code;
  hooks.start_thread([code, hooks] { shutdown_and_exit(code, hooks); });
}

void CloseGate::on_window_event(weft::WindowEvent& event,
                                const std::function<void(weft::WindowEvent&)>& player_handler) {
  bool close = event.kind == weft::WindowEvent::Kind::CloseRequested;
  if (close && (closing_ || EXITING.load())) {
    event.prevent_close();
    return;
  }
  player_handler(event);
  if (close && event.close_prevented) closing_ = true;
}

namespace {

// Held by a close thread while it destroys the player. The player leaves
// its slot at the start of a destroy, so an exit thread that started
// meanwhile would see no player and end the process under that teardown.
std::mutex g_player_teardown;

}  // namespace

void close_main_window(const ExitHooks& hooks) {
  {
    std::lock_guard teardown(g_player_teardown);
    if (auto destroyed = hooks.destroy_player(); !destroyed)
      write_log_line("close: destroy player: " + destroyed.error());
  }
  // An exit that began meanwhile (a signal, the page's exit) ends the
  // process itself, with its own code, once the engine is down; a request
  // from here would pass at once and cut that short.
  if (EXITING.load()) return;
  hooks.request_exit(0);
}

void shutdown_and_exit(std::optional<int> code, const ExitHooks& hooks) {
  {
    std::lock_guard teardown(g_player_teardown);
    if (hooks.player_loaded()) {
      if (auto destroyed = hooks.destroy_player(); !destroyed)
        write_log_line("exit: destroy player: " + destroyed.error());
    }
  }
  hooks.shutdown_torrents();
  hooks.request_exit(code.value_or(0));
}

}  // namespace vorla
