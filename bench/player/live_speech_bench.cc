// Live speech detection over a long playback paced in real time by a
// private PulseAudio null sink (as a sound card paces it), held against
// the reference: ffmpeg's command
// line running the dialogue-centre chain over the same file. The file is
// three sentences spoken in the centre over each backdrop in turn (none,
// pink noise that differs between the channels, music panned wide), 18 s
// each, repeated, as stereo AAC.
// Three phases in the same run, each the same length (default 240 s, the
// first argument changes it; the second may name the phases to run, "on",
// "off", "side"):
//   speech on   - the player as it ships;
//   speech off  - VORLA_SPEECH=0, the reference for memory;
//   side branch - the same chain in a branch that ends in a sink, which
//                 nothing asks for its output, installed as af by hand and
//                 writing to the live detector's file, for comparison.
// Every 10 s: the position, the reference spans due by then (ended 3 s
// before it), the spans reported, the lag (due spans not yet reported, and
// seconds from the last reported end to the last due end), the resident
// memory and the underruns that the audio output reported so far; at the
// end the memory of each phase.
// Targets: lag 0 throughout; memory growth after the first minute within
// 50 KiB/s of the reference; every reported span within 0.1 s of the
// reference's.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/folders.h"
#include "player/instance.h"
#include "player/instance_rule.h"
#include "player/mpv/strf.h"
#include "player/speech/detector_tap.h"
#include "player/speech/speech.h"
#include "pulse_server.h"
#include "speech/speech_clips.h"
#include "test_support.h"

namespace {

using namespace vorla::player;
using Clock = std::chrono::steady_clock;
using testing::rss_kib;
using Spans = std::vector<SpanPair>;

// Keeps only the spans of the state events, as the page would: the
// tests' host keeps every event, which grows by itself.
class BenchHost : public testing::HeadlessHost {
 public:
  void emit(const std::string& event, const nlohmann::json& payload) const override {
    if (event != "player://state" || !payload.contains("speech")) return;
    std::lock_guard lock(mutex_);
    for (const auto& s : payload["speech"]) {
      if (auto p = read_span_pair(s)) spans_.push_back(*p);
    }
  }
  Spans spans() const {
    std::lock_guard lock(mutex_);
    return spans_;
  }

 private:
  mutable std::mutex mutex_;
  mutable Spans spans_;
};

struct Agreement {
  std::size_t close = 0;  // spans within 0.1 s of the reference's, both bounds
  std::size_t compared = 0;
  double worst = 0;  // s, the largest distance of a bound
};

Agreement agreement(const Spans& got, const Spans& reference) {
  Agreement a;
  for (std::size_t i = 0; i < got.size() && i < reference.size(); ++i) {
    double d = std::max(std::abs(got[i].first - reference[i].first), std::abs(got[i].second - reference[i].second));
    a.worst = std::max(a.worst, d);
    a.close += d <= 0.1 ? 1 : 0;
    ++a.compared;
  }
  return a;
}

struct Result {
  std::size_t max_lag_spans = 0;  // after the first minute
  double max_lag_s = 0;
  double growth = 0;  // KiB/s of resident memory after the first minute
  long rss_minute = 0;  // KiB
  long rss_end = 0;     // KiB
  std::size_t underruns = 0;  // as the audio output reports them
  double played = 0;  // s
  Agreement agree;
  bool ran = false;
};

enum class Mode { On, Off, SideBranch };

// The underruns that the audio output reported in `log`.
std::size_t underruns(const std::string& log) {
  std::size_t n = 0;
  for (auto at = log.find("underrun"); at != std::string::npos; at = log.find("underrun", at + 1)) ++n;
  return n;
}

const char* name(Mode m) { return m == Mode::On ? "speech on" : m == Mode::Off ? "speech off" : "side branch"; }

// The live detector's file, in this process's private temporary folder.
std::string live_tap_file() {
  for (const auto& dir : std::filesystem::directory_iterator(vorla::temp_folder())) {
    if (dir.path().filename().string().rfind("vorla-speech-", 0) != 0) continue;
    for (const auto& f : std::filesystem::directory_iterator(dir.path())) {
      if (f.path().filename().string().rfind("vllive-", 0) == 0) return f.path().string();
    }
  }
  return {};
}

Result run(Mode mode, const std::filesystem::path& file, const Spans& reference, int seconds) {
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
  if (auto r = player.load_with(host, parent, testing::media().short_av.string()); !r) return fail(r.error());
  auto set = [&](const char* prop, const std::string& value) {
    return with_instance(player, [&](PlayerInstance& inst) { return inst.mpv->set_property(prop, value); });
  };
  if (auto r = set("ao", "pulse"); !r) return fail(r.error());
  if (mode == Mode::SideBranch) {
    std::string tap = live_tap_file();
    if (tap.empty()) return fail("no live detector file");
    std::string graph = "asplit[vlmain][vlvad];[vlvad]" + speech_chain(kLiveLabel, true, filter_graph_path(tap)) +
                        ",anullsink;[vlmain]anull";
    if (auto r = set("af", strf("@vlvad:lavfi=graph=%{}%{}", graph.size(), graph)); !r) return fail(r.error());
  }
  if (auto r = player.load_with(host, parent, file.string()); !r) return fail(r.error());
  if (!testing::eventually([&] { return testing::property(player, "current-ao") == "pulse"; }, 20)) {
    return fail("the audio output is not PulseAudio");
  }

  std::printf("%s:\n  %8s %6s %9s %10s %7s %10s %10s\n", name(mode), "played s", "due", "reported", "lag spans", "lag s",
              "RSS KiB", "underruns");
  // The log goes to a file from here on, to count the audio output's
  // underruns.
  testing::LogCapture log;
  auto t0 = Clock::now();
  double at_minute = 0;
  for (int tick = 1; tick * 10 <= seconds; ++tick) {
    std::this_thread::sleep_until(t0 + std::chrono::seconds(tick * 10));
    double at = std::stod(testing::property(player, "time-pos").value_or("0"));
    Spans got = host->spans();
    long rss = rss_kib();
    std::size_t due = 0;
    while (due < reference.size() && reference[due].second <= at - 3) ++due;
    std::size_t lag = 0;
    double lag_s = 0;
    if (mode != Mode::Off && got.size() < due) {
      lag = due - got.size();
      lag_s = reference[due - 1].second - (got.empty() ? 0 : got.back().second);
    }
    if (tick > 6 || tick * 10 >= seconds) {
      out.max_lag_spans = std::max(out.max_lag_spans, lag);
      out.max_lag_s = std::max(out.max_lag_s, lag_s);
    }
    if (tick == 6) {
      out.rss_minute = rss;
      at_minute = at;
    }
    out.rss_end = rss;
    out.played = at;
    out.underruns = underruns(log.text());
    std::printf("  %8.1f %6zu %9zu %10zu %7.1f %10ld %10zu\n", at, due, mode == Mode::Off ? 0 : got.size(), lag, lag_s,
                rss, out.underruns);
    std::fflush(stdout);
  }
  out.ran = true;
  out.agree = agreement(host->spans(), reference);
  if (out.rss_minute > 0 && out.played > at_minute) {
    out.growth = double(out.rss_end - out.rss_minute) / (out.played - at_minute);
  }
  (void)player.destroy_with(*host);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = argc > 1 ? std::atoi(argv[1]) : 240;
  if (seconds < 70) seconds = 70;
  auto file = testing::backdrops_aac(seconds + 30);
  // After test_home(), which points PULSE_SERVER nowhere for the tests.
  vorla::testing_support::PulseServer pulse;
  if (!pulse.ready()) {
    std::fprintf(stderr, "pulseaudio did not start (is the pulseaudio package installed?)\n");
    return 1;
  }
  ::setenv("PULSE_SERVER", pulse.address().c_str(), 1);
  auto t0 = Clock::now();
  Spans reference = testing::reference_spans(file);
  double reference_s = std::chrono::duration<double>(Clock::now() - t0).count();

  // A private temporary folder: the side branch writes to the live
  // detector's file, found there.
  auto tmp = testing::test_home() / "tmp";
  std::filesystem::create_directories(tmp);
  ::setenv("TMPDIR", tmp.c_str(), 1);
  std::printf("live speech over %d s of paced stereo AAC per phase (sentences clean, under pink noise, under "
              "music, 18 s each in turn)\n",
              seconds);
  std::printf("reference: ffmpeg with the dialogue-centre chain, %zu spans in %.1f s\n", reference.size(),
              reference_s);
  std::string phases = argc > 2 ? argv[2] : "on,off,side";
  auto phase = [&](Mode m, const char* key) {
    return phases.find(key) != std::string::npos ? run(m, file, reference, seconds) : Result{};
  };
  Result on = phase(Mode::On, "on");
  Result off = phase(Mode::Off, "off");
  Result side = phase(Mode::SideBranch, "side");
  ::unsetenv("VORLA_SPEECH");
  std::printf("summary (lag and memory after the first minute):\n");
  auto report = [](const char* label, const Result& r) {
    std::printf("  %-12s max lag %zu spans, %.1f s (target 0); memory %ld KiB at 1 min, %ld KiB at the end, "
                "%+.1f KiB/s; spans within 0.1 s of the reference %zu of %zu, worst %.3f s; %zu underruns\n",
                label, r.max_lag_spans, r.max_lag_s, r.rss_minute, r.rss_end, r.growth, r.agree.close,
                r.agree.compared, r.agree.worst, r.underruns);
  };
  if (on.ran) report("speech on:", on);
  if (off.ran) {
    std::printf("  speech off:  memory %ld KiB at 1 min, %ld KiB at the end, %+.1f KiB/s (reference); %zu underruns\n",
                off.rss_minute, off.rss_end, off.growth, off.underruns);
  }
  if (side.ran) report("side branch:", side);
  if (off.ran && (on.ran || side.ran)) {
    std::printf("  growth over the reference: speech on %+.1f KiB/s (target <= 50), side branch %+.1f KiB/s\n",
                on.growth - off.growth, side.growth - off.growth);
  }
  return 0;
}
