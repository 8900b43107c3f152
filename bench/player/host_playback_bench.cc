// CPU of the whole host (page, surface and player) playing a 1280x720 30 fps
// H.264 file for 10 s in its 1600x900 window under Xvfb, against Debian's
// mpv playing the same file with a software output (x11) in a window of the
// same size on the same display, in the same run. Prints both, the ratio and
// the host's dropped frames, and the time from player_load to "playing".
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>

#include "host_metrics.h"
#include "host_process.h"

namespace {

using namespace vorla::bench;
using vorla::testing_support::Host;
using Clock = std::chrono::steady_clock;

constexpr int kSeconds = 10;

// CPU seconds of standalone mpv playing `file` for kSeconds on `display`.
double mpv_cpu_seconds(const std::string& display, const std::string& file) {
  pid_t pid = fork();
  if (pid == 0) {
    setenv("DISPLAY", display.c_str(), 1);
    execlp("mpv", "mpv", "--no-config", "--vo=x11", "--ao=null", "--geometry=1600x900", "--really-quiet",
           ("--length=" + std::to_string(kSeconds)).c_str(), file.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
}

}  // namespace

int main() {
  auto file = bench_video_720p30();
  if (file.empty()) return 1;
  Host host;
  host.send({kTrackDrops,
             "js window.__t0 = performance.now(); __WEFT__.event.listen('player://state', e => { "
             "if (e.payload.status === 'playing' && !window.__tp) { window.__tp = performance.now(); "
             "__WEFT__.core.invoke('ui_log', {line: 'to playing ' + Math.round(window.__tp - window.__t0)}); } }); "
             "__WEFT__.core.invoke('player_load', {url: '" + file.string() + "'})",
             "sleep 1500"});
  if (!host.wait_for_log("ctl: sleep 1500 -> Ok(())", std::chrono::seconds(30)) ||
      !host.wait_for_log("ui: to playing ")) {
    std::fprintf(stderr, "the host did not start playing:\n%s\n", host.log().c_str());
    return 1;
  }
  auto pid = host_pid();
  auto before = dropped_frames(host, 0);
  if (!pid || !before) return 1;
  double cpu0 = cpu_seconds(*pid);
  auto t0 = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(kSeconds));
  double host_cpu = cpu_seconds(*pid) - cpu0;
  double wall = std::chrono::duration<double>(Clock::now() - t0).count();
  auto after = dropped_frames(host, 1);
  if (!after) return 1;
  std::smatch m;
  std::string log = host.log();
  std::regex_search(log, m, std::regex(R"(ui: to playing (\d+))"));
  double mpv_cpu = mpv_cpu_seconds(host.display(), file.string());

  std::printf("720p30 H.264 for %d s under Xvfb, 1600x900\n", kSeconds);
  std::printf("  host (page, surface, player): %5.2f s CPU over %.1f s, %ld dropped frames\n", host_cpu, wall,
              *after - *before);
  std::printf("  mpv --vo=x11 (reference):     %5.2f s CPU\n", mpv_cpu);
  std::printf("  ratio host / mpv: %.2f (target <= 1.3, 0 dropped)\n", mpv_cpu > 0 ? host_cpu / mpv_cpu : 0.0);
  std::printf("  player_load to \"playing\": %s ms (includes creating the instance)\n", m[1].str().c_str());
  return 0;
}
