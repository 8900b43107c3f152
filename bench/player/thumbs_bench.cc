// Seek-bar thumbnails at width 160 from a warm source along a generated
// 1080p file (key frame every 2 s): the median time per thumbnail, against
// ffmpeg extracting one 160-wide RGBA frame at the same time points
// (`ffmpeg -ss T -i FILE -frames:v 1`) in the same run. Target: at most
// half of ffmpeg's time.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/text.h"
#include "generated_media.h"
#include "player/commands.h"
#include "player/player.h"
#include "test_support.h"

namespace {

using namespace vorla::player;
using Clock = std::chrono::steady_clock;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

}  // namespace

int main() {
  auto file = testing::test_home() / "bench-1080p.mp4";
  testing::run_command(
      "ffmpeg -y -f lavfi -i testsrc2=size=1920x1080:rate=25:duration=120 -c:v libx264 -preset veryfast -g 50 "
      "-keyint_min 50 -sc_threshold 0 -pix_fmt yuv420p " + file.string());

  // Points along the file, not in order, so that each one is a real seek.
  std::vector<double> times;
  for (int i = 0; i < 30; ++i) times.push_back(double((i * 37) % 115) + 0.5);

  Player player;
  if (!player_thumbs_open(player, file.string(), std::nullopt)) return 1;
  if (auto warm = player_thumbnail(player, 60, 160); !warm || warm->size() != 8 + 160 * 90 * 4) {
    std::fprintf(stderr, "no warm-up picture\n");
    return 1;
  }
  std::vector<double> ours;
  for (double t : times) {
    auto t0 = Clock::now();
    auto bytes = player_thumbnail(player, t, 160);
    ours.push_back(ms_since(t0));
    if (!bytes || bytes->size() != 8 + 160 * 90 * 4) {
      std::fprintf(stderr, "no picture at %.1f s\n", t);
      return 1;
    }
  }
  player.thumbs_close();

  std::vector<double> ffmpeg;
  for (double t : times) {
    std::string cmd = "ffmpeg -v error -ss " + vorla::fixed_f64(t, 3) + " -i " + file.string() +
                      " -frames:v 1 -vf scale=160:90 -pix_fmt rgba -f rawvideo -y /dev/null";
    auto t0 = Clock::now();
    if (std::system(cmd.c_str()) != 0) return 1;
    ffmpeg.push_back(ms_since(t0));
  }

  double a = median(ours), b = median(ffmpeg);
  std::printf("thumbnails at width 160 along a 1080p file, %zu time points\n", times.size());
  std::printf("  worker (warm source): median %.1f ms per thumbnail\n", a);
  std::printf("  ffmpeg -ss T -i FILE -frames:v 1: median %.1f ms per thumbnail\n", b);
  std::printf("  ratio worker/ffmpeg: %.2f (target <= 0.50)\n", a / b);
  return 0;
}
