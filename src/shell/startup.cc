#include "shell/startup.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/log.h"
#include "base/open_file_limit.h"
#include "config/app_context.h"
#include "config/identity.h"
#include "player/player.h"
#include "shell/app_hooks.h"
#include "shell/args.h"
#include "shell/exit_flow.h"
#include "shell/router.h"
#include "shell/setup.h"
#include "shell/sweep.h"
#include "torrent/torrents.h"

namespace vorla {
namespace {

struct ContextJob {
  config::AssetTable assets;
  std::optional<weft::AppContext> context;
};

void* context_thread_main(void* data) {
  auto* job = static_cast<ContextJob*>(data);
  try {
    job->context = config::generate_context(std::move(job->assets));
  } catch (...) {
    // Reported by the joining thread.
  }
  return nullptr;
}

// Builds the configuration on a thread with a stack of exactly 8 MiB and
// waits for it.
weft::AppContext build_context(config::AssetTable assets) {
  ContextJob job{std::move(assets), std::nullopt};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8 * 1024 * 1024);
  pthread_t thread;
  int err = pthread_create(&thread, &attr, context_thread_main, &job);
  pthread_attr_destroy(&attr);
  if (err != 0) fatal(std::string("unable to create thread with 8MiB stack: ") + std::strerror(err));
  pthread_setname_np(thread, "gen-context");
  pthread_join(thread, nullptr);
  if (!job.context) {
    std::fputs("failed to create the generated configuration\n", stderr);
    std::fflush(nullptr);
    _exit(101);
  }
  return std::move(*job.context);
}

// A standard descriptor that is closed at start would go to the next file
// the process opens (the log file among them), and every library message
// meant for standard error would land there. /dev/null keeps the places.
void secure_standard_descriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lower descriptors are open by now, so this one takes `fd`.
    int null = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (null >= 0 && null != fd) {
      ::dup2(null, fd);
      ::close(null);
    }
  }
}

void on_sigpipe(int) {}

// A write to a closed pipe (standard error a broken pipe, a peer that went
// away) must fail with EPIPE instead of ending the process. A handler that
// does nothing rather than SIG_IGN: programs the host starts get the default
// back when they begin, where an ignored signal would be passed on to them.
void disarm_sigpipe() {
  struct sigaction action {};
  action.sa_handler = on_sigpipe;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGPIPE, &action, nullptr);
}

}  // namespace

void run(const std::vector<std::string>& arguments) {
  // Before anything can open a file or write a line.
  secure_standard_descriptors();
  disarm_sigpipe();
  // Before any thread starts: descriptors for the streaming server's
  // clients, libtorrent's peers and libmpv, however low the inherited limit.
  auto file_limit = raise_open_file_limit();
  Args args = parse_args(arguments);
  init_log_clock();
  open_log_file(args.log);
  write_log_line(std::string(config::kPackageName) + " " + std::string(config::kVersion) + " " + args.fmt_debug());
  if (!file_limit) {
    write_log_line("open files: the limit stays as it is: " + file_limit.error());
  } else if (file_limit->now != file_limit->before) {
    write_log_line("open files: limit raised from " + std::to_string(file_limit->before) + " to " +
                   std::to_string(file_limit->now));
  }
  SetupOptions options{args.ctl, args.proto || args.autoplay.has_value()};
  config::AssetTable assets = config::AssetTable::embedded();
  weft::AppContext context = build_context(std::move(assets));
  if (context.config.windows.empty()) fatal("no window in the configuration");
  weft::WindowConfig& main = context.config.windows.front();
  if (args.transparent_window) main.transparent = true;
  if (args.framed) main.decorations = true;
  sweep_old_files();

  weft::AppBuilder builder;
  builder.manage(std::make_shared<player::Player>());
  builder.manage(std::make_shared<torrent::Torrents>());
  builder.manage(std::make_shared<Args>(args));
  builder.invoke_handler(route_command);
  builder.setup([options](const weft::AppHandle& app) { return setup_main_window(app, options); });
  auto app = builder.build(std::move(context));
  if (!app) fatal("error while building the Vorla shell: " + app.error());
  auto hooks = std::make_shared<ExitHooks>(app_exit_hooks(*app));
  weft::run(*app, [hooks](const weft::AppHandle&, weft::RunEvent& event) {
    on_run_event(event, *hooks);
    // The run is over: whether its log is the next start's previous run
    // depends on whether another instance still runs.
    if (event.kind == weft::RunEvent::Kind::Exit) release_log_file();
  });
}

}  // namespace vorla
