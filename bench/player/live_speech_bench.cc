// Live speech detection over a long playback paced in real time (ao=null,
// as a sound card paces it): the detector's lag behind the playback
// position and the process's resident memory, sampled every 10 s.
// Three phases in the same run, each the same length (default 180 s, the
// first argument changes it):
//   speech on   - the player as it ships;
//   speech off  - VORLA_SPEECH=0, the reference for memory;
//   old chain   - the dialogue-enhancing chain (FFmpeg's dialoguenhance)
//                 installed as af by hand, writing to the live detector's
//                 file, for comparison.
// Targets: lag under 2 s throughout, memory growth within 50 KiB/s of the
// reference after the first minute.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "base/folders.h"
#include "player/instance.h"
#include "player/instance_rule.h"
#include "player/mpv/strf.h"
#include "player/speech/detector_tap.h"
#include "test_support.h"

namespace {

using namespace vorla::player;
using Clock = std::chrono::steady_clock;
using testing::rss_kib;

// Keeps only what the benchmark reads of the state events, as the page
// would: the tests' host keeps every event, which grows by itself.
class BenchHost : public testing::HeadlessHost {
 public:
  void emit(const std::string& event, const nlohmann::json& payload) const override {
    if (event != "player://state") return;
    ++events_;
    if (!payload.contains("speech")) return;
    for (const auto& s : payload["speech"]) {
      if (s.is_array() && s.size() == 2 && s[1].is_number()) last_end_ = s[1].get<double>();
    }
  }
  double last_span_end() const { return last_end_; }
  std::size_t events() const { return events_; }

 private:
  mutable std::atomic<double> last_end_{0};
  mutable std::atomic<std::size_t> events_{0};
};

struct Result {
  double max_lag = 0;    // s, playback position minus the end of the last tone reported
  double growth = 0;     // KiB/s of resident memory after the first minute
  long rss_end = 0;      // KiB
  double played = 0;     // s
  bool ran = false;
};

enum class Mode { On, Off, OldChain };

const char* name(Mode m) { return m == Mode::On ? "speech on" : m == Mode::Off ? "speech off" : "old chain"; }

Result run(Mode mode, const std::filesystem::path& warmup, const std::filesystem::path& file, int seconds) {
  if (mode == Mode::Off) {
    ::setenv("VORLA_SPEECH", "0", 1);
  } else {
    ::unsetenv("VORLA_SPEECH");
  }
  auto host = std::make_shared<BenchHost>();
  testing::HeadlessParent parent;
  Player player;
  Result out;
  auto fail = [&](const std::string& what) {
    std::fprintf(stderr, "%s: %s\n", name(mode), what.c_str());
    (void)player.destroy_with(*host);
    return out;
  };
  if (auto r = player.load_with(host, parent, warmup.string()); !r) return fail(r.error());
  auto set = [&](const char* prop, const std::string& value) {
    return with_instance(player, [&](PlayerInstance& inst) { return inst.mpv->set_property(prop, value); });
  };
  if (auto r = set("ao", "null"); !r) return fail(r.error());
  if (mode == Mode::OldChain) {
    std::string tap;
    for (const auto& dir : std::filesystem::directory_iterator(vorla::temp_folder())) {
      if (dir.path().filename().string().rfind("vorla-speech-", 0) != 0) continue;
      for (const auto& f : std::filesystem::directory_iterator(dir.path())) {
        if (f.path().filename().string().rfind("vllive-", 0) == 0) tap = f.path().string();
      }
    }
    if (tap.empty()) return fail("no live detector file");
    std::string graph =
        "asplit[vlmain][vlvad];[vlvad]aformat=channel_layouts=stereo,dialoguenhance=original=0:enhance=1,"
        "pan=mono|c0=FC,highpass=f=250,lowpass=f=3200,silencedetect=n=-34dB:d=0.25,ametadata=mode=print:direct=1:"
        "file=" + filter_graph_path(tap) + ",anullsink;[vlmain]anull";
    if (auto r = set("af", strf("@vlvad:lavfi=graph=%{}%{}", graph.size(), graph)); !r) return fail(r.error());
  }
  if (auto r = player.load_with(host, parent, file.string()); !r) return fail(r.error());

  std::printf("%s:\n  %8s %10s %10s %10s %8s\n", name(mode), "played s", "reported s", "lag s", "RSS KiB", "events");
  auto t0 = Clock::now();
  long rss_minute = 0;
  double at_minute = 0;
  for (int tick = 1; tick * 10 <= seconds; ++tick) {
    std::this_thread::sleep_until(t0 + std::chrono::seconds(tick * 10));
    double at = std::stod(testing::property(player, "time-pos").value_or("0"));
    double reported = host->last_span_end();
    long rss = rss_kib();
    // Tones end at 5k + 2 s; the last one that ended 1 s before now.
    double due = 0;
    for (int k = 1; 5.0 * k + 2 <= at - 1; ++k) due = 5.0 * k + 2;
    double lag = mode == Mode::Off ? 0 : std::max(0.0, due - reported);
    if (tick > 6 || tick * 10 >= seconds) out.max_lag = std::max(out.max_lag, lag);
    if (tick == 6) {
      rss_minute = rss;
      at_minute = at;
    }
    out.rss_end = rss;
    out.played = at;
    std::printf("  %8.1f %10.1f %10.1f %10ld %8zu\n", at, mode == Mode::Off ? 0.0 : reported, lag, rss,
                host->events());
    std::fflush(stdout);
  }
  out.ran = true;
  if (rss_minute > 0 && out.played > at_minute) out.growth = double(out.rss_end - rss_minute) / (out.played - at_minute);
  (void)player.destroy_with(*host);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = argc > 1 ? std::atoi(argv[1]) : 180;
  if (seconds < 70) seconds = 70;
  const auto& home = testing::test_home();
  auto file = home / strf("bench-paced-tones-{}.m4a", seconds + 30);
  // Stereo AAC: a tone in the first 2 s of every 5.
  std::string make = strf(
      "ffmpeg -y -loglevel error -f lavfi -i \"aevalsrc=if(lt(mod(t\\,5)\\,2)\\,0.5*sin(2*PI*1000*t)\\,0)|"
      "if(lt(mod(t\\,5)\\,2)\\,0.5*sin(2*PI*1000*t)\\,0):s=48000:d={}\" -c:a aac -b:a 128k {}",
      seconds + 30, file.string());
  if (std::system(make.c_str()) != 0) return 1;

  // A private temporary folder: the old chain writes to the live
  // detector's file, found there.
  auto tmp = home / "tmp";
  std::filesystem::create_directories(tmp);
  ::setenv("TMPDIR", tmp.c_str(), 1);
  std::printf("live speech over %d s of paced stereo AAC per phase\n", seconds);
  // The second argument may name the phases to run ("on", "off", "old").
  std::string phases = argc > 2 ? argv[2] : "on,off,old";
  auto phase = [&](Mode m, const char* key) {
    return phases.find(key) != std::string::npos ? run(m, testing::media().short_av, file, seconds) : Result{};
  };
  Result on = phase(Mode::On, "on");
  Result off = phase(Mode::Off, "off");
  Result old = phase(Mode::OldChain, "old");
  ::unsetenv("VORLA_SPEECH");
  std::printf("summary (after the first minute):\n");
  if (on.ran) std::printf("  speech on:  max lag %.1f s (target < 2), memory %+.1f KiB/s\n", on.max_lag, on.growth);
  if (off.ran) std::printf("  speech off: memory %+.1f KiB/s (reference)\n", off.growth);
  if (old.ran) std::printf("  old chain:  max lag %.1f s, memory %+.1f KiB/s\n", old.max_lag, old.growth);
  if (off.ran && (on.ran || old.ran)) {
    std::printf("  growth over the reference: speech on %+.1f KiB/s (target <= 50), old chain %+.1f KiB/s\n",
                on.growth - off.growth, old.growth - off.growth);
  }
  return 0;
}
