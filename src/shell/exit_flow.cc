#include "shell/exit_flow.h"

#include "base/log.h"

namespace vorla {

std::atomic<bool> EXITING{false};

void on_run_event(weft::RunEvent& event, const ExitHooks& hooks) {
  if (event.kind != weft::RunEvent::Kind::ExitRequested) return;
  // Later requests pass at once, also while the teardown still runs.
  if (EXITING.exchange(true)) return;
  if (event.code != weft::kRestartCode) event.prevent_exit();
  auto code = event.code;
  hooks.start_thread([code, hooks] { shutdown_and_exit(code, hooks); });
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
