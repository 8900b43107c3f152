// A speech scan of 10 minutes of generated stereo AAC audio: wall time of
// the scan (instance start to result), against the ffmpeg command line
// running the same detector chain on the same file in the same run.
// Targets: at least 50 times faster than real time, and within 1.5 times
// ffmpeg's time.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "generated_media.h"
#include "player/speech/scan.h"
#include "player/speech/speech.h"
#include "test_support.h"

namespace {

using namespace vorla::player;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  auto home = testing::test_home();
  auto file = home / "bench-speech-600s.m4a";
  // Two seconds of tone in every five, stereo, AAC as a download would be.
  testing::run_command(
      "ffmpeg -y -f lavfi -i \"aevalsrc=if(lt(mod(t\\,5)\\,2)\\,0.5*sin(2*PI*1000*t)\\,0)|"
      "if(lt(mod(t\\,5)\\,2)\\,0.5*sin(2*PI*1000*t)\\,0):s=48000:d=600\" -c:a aac -b:a 128k " + file.string());

  ScanJob job;
  job.url = file.string();
  job.len = 600;
  // The same chain, its events written to a file as the scan's are.
  auto tap = home / "bench-tap.txt";
  std::string cmd = "ffmpeg -v error -i " + file.string() + " -af '" +
                    speech_chain("vlbench", true, tap.string()) + "' -f null -";

  // Alternating rounds, so that both sides see the same machine load.
  constexpr int kRounds = 3;
  std::vector<double> ours, ffmpeg;
  std::size_t spans = 0;
  for (int round = 0; round < kRounds; ++round) {
    auto t0 = Clock::now();
    auto found = scan_speech_task(job);
    ours.push_back(seconds_since(t0));
    if (!found) {
      std::fprintf(stderr, "scan: %s\n", found.error().c_str());
      return 1;
    }
    spans = found->size();
    t0 = Clock::now();
    testing::run_command(cmd);
    ffmpeg.push_back(seconds_since(t0));
  }
  double a = median(ours), b = median(ffmpeg);
  std::printf("speech scan of 600 s of stereo AAC: %zu spans; medians of %d rounds\n", spans, kRounds);
  std::printf("  scan: %.2f s wall, %.0fx real time (target >= 50x)\n", a, 600 / a);
  std::printf("  ffmpeg with the same chain: %.2f s wall, %.0fx real time\n", b, 600 / b);
  std::printf("  ratio scan/ffmpeg: %.2f (target <= 1.50)\n", a / b);
  return 0;
}
