#include "shell/setup.h"

#include <unistd.h>

#include <cstdio>
#include <thread>

#include "base/log.h"
#include "base/text.h"
#include "platform/video_surface.h"
#include "shell/app_hooks.h"

namespace vorla {

void fatal(const std::string& message) {
  write_log_line(message);
  std::fflush(nullptr);
  _exit(101);
}

ErrorOr<void> setup_main_window(const weft::AppHandle& app, const SetupOptions& options) {
  auto main = app.window_by_label("main");
  if (!main) fatal("main window");
  if (options.proto_page) (void)main->eval_script("location.replace('/proto.html' + location.search)");
  main->on_event(main_window_handler(app));
  // Which video surface this run uses; the GL probe behind it waits for the
  // loop, so the window is not held up by it.
  (void)app.post([] {
    auto choice = weft::video_surface_choice();
    bool gl = choice.backend == weft::VideoSurface::Backend::OpenGL;
    write_log_line(std::string("surface: ") + (gl ? "OpenGL" : "software") + " video surface (" + choice.reason + ")");
  });
  if (options.ctl) {
    write_log_line("ctl: polling " + utf8_lossy(options.ctl->string()));
    auto path = *options.ctl;
    try {
      std::thread([app, path] {
        auto actions = app_ctl_actions(app);
        ctl_loop(path, *actions);
      }).detach();
    } catch (const std::system_error& e) {
      fatal(std::string("failed to spawn thread: ") + e.what());
    }
  }
  return {};
}

}  // namespace vorla
