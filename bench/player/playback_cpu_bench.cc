// CPU time of the player presenting a 1280x720 30 fps H.264 file for 10 s
// through its software render path (render thread, "bgr0" frames at the
// surface size), against standalone mpv playing the same file with its own
// software output (vo=x11 under a display, else vo=null) in the same run.
// Also the time from a load to the first "playing" state of a local file.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "player/mpv/strf.h"
#include "test_support.h"

namespace {

using namespace vorla::player;
using Clock = std::chrono::steady_clock;

double cpu_seconds(int who) {
  rusage u{};
  getrusage(who, &u);
  return u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6 + u.ru_stime.tv_sec + u.ru_stime.tv_usec / 1e6;
}

}  // namespace

int main() {
  const auto& home = testing::test_home();
  auto file = home / "bench-720p30.mp4";
  std::string make = strf(
      "ffmpeg -y -loglevel error -f lavfi -i testsrc2=size=1280x720:rate=30:duration=12 -c:v libx264 -preset veryfast "
      "-g 60 -pix_fmt yuv420p {}",
      file.string());
  if (std::system(make.c_str()) != 0) return 1;

  // The host's player.
  auto host = std::make_shared<testing::HeadlessHost>();
  struct Parent : testing::HeadlessParent {
    vorla::ErrorOr<std::unique_ptr<weft::VideoSurface>> create_video_surface() const override {
      auto s = std::make_unique<testing::HeadlessSurface>(1280, 720, destroyed);
      last = s.get();
      return std::unique_ptr<weft::VideoSurface>(std::move(s));
    }
  } parent;
  Player player;
  double cpu0 = cpu_seconds(RUSAGE_SELF);
  auto t0 = Clock::now();
  if (auto r = player.load_with(host, parent, file.string()); !r) {
    std::fprintf(stderr, "load: %s\n", r.error().c_str());
    return 1;
  }
  host->wait_for([](const nlohmann::json& e) { return e.value("status", "") == "playing"; });
  double to_playing_ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  std::this_thread::sleep_for(std::chrono::seconds(10));
  double host_cpu = cpu_seconds(RUSAGE_SELF) - cpu0;
  auto dropped = testing::property(player, "frame-drop-count").value_or("?");
  auto presented = parent.last ? parent.last->presented() : 0;
  (void)player.destroy_with(*host);

  // Standalone mpv, same file, same 10 s.
  const char* vo = std::getenv("DISPLAY") ? "--vo=x11" : "--vo=null";
  std::string ref = strf("mpv --no-config --really-quiet --ao=null {} --length=10 --geometry=1280x720 {}", vo,
                         file.string());
  double child0 = cpu_seconds(RUSAGE_CHILDREN);
  if (std::system(ref.c_str()) != 0) std::fprintf(stderr, "reference mpv failed\n");
  double ref_cpu = cpu_seconds(RUSAGE_CHILDREN) - child0;

  std::printf("player: %.2f s CPU for 10 s of 1280x720 30 fps, %llu frames presented, %s dropped\n", host_cpu,
              static_cast<unsigned long long>(presented), dropped.c_str());
  std::printf("mpv %s: %.2f s CPU\n", vo, ref_cpu);
  std::printf("ratio player/mpv: %.2f (target <= 1.3)\n", ref_cpu > 0 ? host_cpu / ref_cpu : 0.0);
  std::printf("load to first \"playing\": %.0f ms\n", to_playing_ms);
  return 0;
}
