#include "shell/exit_flow.h"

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

void close_main_window(const ExitHooks& hooks) {
  if (auto destroyed = hooks.destroy_player(); !destroyed)
    write_log_line("close: destroy player: " + destroyed.error());
  hooks.request_exit(0);
}

void shutdown_and_exit(std::optional<int> code, const ExitHooks& hooks) {
  if (hooks.player_loaded()) {
    if (auto destroyed = hooks.destroy_player(); !destroyed)
      write_log_line("exit: destroy player: " + destroyed.error());
  }
  hooks.shutdown_torrents();
  hooks.request_exit(code.value_or(0));
}

}  // namespace vorla
