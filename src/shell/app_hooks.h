// The shell's hooks into the running application: the exit and close
// teardown over the shared Player and Torrents, the main window's event
// handler, and the control file's actions.
#pragma once

#include <memory>

#include "platform/app.h"
#include "shell/ctl.h"
#include "shell/exit_flow.h"

namespace vorla {

ExitHooks app_exit_hooks(const weft::AppHandle& app);

// The close thread's body.
void close_thread_main(weft::AppHandle app);

// The main window's event handler, holding its own application handle.
std::function<void(weft::WindowEvent&)> main_window_handler(const weft::AppHandle& app);

// The control file's actions on the main window and the player.
std::unique_ptr<CtlActions> app_ctl_actions(const weft::AppHandle& app);

}  // namespace vorla
