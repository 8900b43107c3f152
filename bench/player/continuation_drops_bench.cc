// Dropped frames and host CPU while the real host plays a 1280x720 30 fps
// file in a 1920x800 window on a private Xvfb: first with plain black
// margins, then with the ambient continuation, in the same run and the same
// process. Prints both phases and their ratios; it does not pass or fail.
#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include "host_metrics.h"
#include "host_process.h"

namespace {

using namespace vorla::bench;
using vorla::testing_support::Host;
using Clock = std::chrono::steady_clock;

constexpr int kPhaseSeconds = 15;

struct Phase {
  long dropped = 0;
  double cpu_percent = 0;
};

std::optional<Phase> measure(Host& host, int pid, int serial, long dropped_before) {
  double cpu0 = cpu_seconds(pid);
  auto t0 = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(kPhaseSeconds));
  double cpu = cpu_seconds(pid) - cpu0;
  double wall = std::chrono::duration<double>(Clock::now() - t0).count();
  auto dropped = dropped_frames(host, serial);
  if (!dropped) return std::nullopt;
  return Phase{*dropped - dropped_before, 100.0 * cpu / wall};
}

}  // namespace

int main() {
  auto file = bench_video_720p30();
  if (file.empty()) return 1;
  Host host;
  host.send({"size 1920 800", kTrackDrops, "load " + file.string(), "sleep 2000"});
  if (!host.wait_for_log("ctl: sleep 2000 -> Ok(())", std::chrono::seconds(30))) {
    std::fprintf(stderr, "the host did not start playing:\n%s\n", host.log().c_str());
    return 1;
  }
  auto pid = host_pid();
  if (!pid) return 1;
  auto start = dropped_frames(host, 0);
  auto off = start ? measure(host, *pid, 1, *start) : std::nullopt;
  host.send({"js __WEFT__.core.invoke('player_set_ambient', {mode: 'extend'})", "sleep 500"});
  host.wait_for_log("ctl: sleep 500 -> Ok(())");
  auto before = dropped_frames(host, 2);
  auto on = before ? measure(host, *pid, 3, *before) : std::nullopt;
  if (!off || !on) {
    std::fprintf(stderr, "no dropped-frame figures:\n%s\n", host.log().c_str());
    return 1;
  }
  // Read as plain values: GCC 12 does not see that the check above covers
  // the reads of the optionals (-Wmaybe-uninitialized).
  const Phase reference = *off, continuation = *on;
  std::printf("720p30 in a 1920x800 window, %d s per phase, one host process\n", kPhaseSeconds);
  std::printf("  black margins (reference): %ld dropped frames, host CPU %.0f%%\n", reference.dropped,
              reference.cpu_percent);
  std::printf("  continuation:              %ld dropped frames, host CPU %.0f%%\n", continuation.dropped,
              continuation.cpu_percent);
  std::printf("  added dropped frames: %ld; CPU ratio continuation / reference: %.2f\n",
              continuation.dropped - reference.dropped,
              reference.cpu_percent > 0 ? continuation.cpu_percent / reference.cpu_percent : 0.0);
  return 0;
}
