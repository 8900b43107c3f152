// A speech scan of 10 minutes of generated stereo AAC audio: wall time of
// the scan (instance start to result), against the ffmpeg command line
// running the same detector chain on the same file in the same run.
// Targets: at least 50 times faster than real time, and within 1.5 times
// ffmpeg's time.
#include <chrono>
#include <cstdio>
#include <string>

#include "generated_media.h"
#include "player/scan.h"
#include "player/speech.h"
#include "test_support.h"

namespace {

using namespace vorla::player;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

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
  auto t0 = Clock::now();
  auto spans = scan_speech_task(job);
  double ours = seconds_since(t0);
  if (!spans) {
    std::fprintf(stderr, "scan: %s\n", spans.error().c_str());
    return 1;
  }

  // The same chain, its events written to a file as the scan's are.
  auto tap = home / "bench-tap.txt";
  std::string chain = speech_chain("vlbench", true, tap.string());
  std::string cmd = "ffmpeg -v error -i " + file.string() + " -af '" + chain + "' -f null -";
  t0 = Clock::now();
  testing::run_command(cmd);
  double ffmpeg = seconds_since(t0);

  std::printf("speech scan of 600 s of stereo AAC: %zu spans\n", spans->size());
  std::printf("  scan: %.2f s wall, %.0fx real time (target >= 50x)\n", ours, 600 / ours);
  std::printf("  ffmpeg with the same chain: %.2f s wall, %.0fx real time\n", ffmpeg, 600 / ffmpeg);
  std::printf("  ratio scan/ffmpeg: %.2f (target <= 1.50)\n", ours / ffmpeg);
  return 0;
}
