// What playback costs in the real host against a plain player, side by
// side in one run, rounds and cases interleaved, each on a private Xvfb
// with sound paced by a private PulseAudio null sink:
//
//  - CPU seconds over the same span of the host process and of its WebKit
//    processes (apart and together) against `mpv --vo=x11 --ao=pulse`
//    playing the same file in a window of the same size;
//  - dropped frames of both;
//  - the page's `ui_log` round trip while the video plays, in groups of 10
//    calls, against the floor: a bare WebKitGTK window answering ipc:// with
//    a constant, in a window of the same size, on the display where that
//    mpv plays;
//  - the X server's CPU of both, to show that no work merely moved there.
//
// Cases: 720p30 and 1080p60 H.264 with AAC in a 1600x900 window, and the
// 720p30 file with blurred or extended margins in a wide window. Each case
// runs its reference in every round; cases with the same reference (the
// two margin modes) share all those rounds.
// VORLA_BENCH_ROUNDS, VORLA_BENCH_SECONDS, VORLA_BENCH_ONLY (a case name's
// part) and VORLA_BENCH_HOST (another host executable, such as a build of
// an older version) change the run; VORLA_BENCH_BEFORE names a host
// executable measured too, in the same rounds, in a column of its own (the
// figures before a change, on a machine whose load varies).
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host_metrics.h"
#include "host_process.h"
#include "pulse_server.h"

namespace {

using namespace vorla::bench;
using namespace vorla::testing_support;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

int env_int(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v && std::atoi(v) > 0 ? std::atoi(v) : fallback;
}

const int kRounds = env_int("VORLA_BENCH_ROUNDS", 3);
const int kSeconds = env_int("VORLA_BENCH_SECONDS", 10);

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A 300 s file with a 440 Hz tone, made once in the temporary folder (30 s
// encoded, then repeated without re-encoding).
fs::path media(int width, int height, int fps) {
  auto name = "vorla-bench-" + std::to_string(height) + "p" + std::to_string(fps) + "-aac-300s.mp4";
  auto file = fs::temp_directory_path() / name;
  if (fs::exists(file)) return file;
  auto part = fs::temp_directory_path() / ("part-" + name);
  std::string make = "ffmpeg -y -loglevel error -f lavfi -i testsrc2=size=" + std::to_string(width) + "x" +
                     std::to_string(height) + ":rate=" + std::to_string(fps) +
                     ":duration=30 -f lavfi -i sine=frequency=440:sample_rate=48000:duration=30 -c:v libx264 "
                     "-preset veryfast -g " + std::to_string(2 * fps) +
                     " -pix_fmt yuv420p -c:a aac -b:a 128k -shortest " + part.string() +
                     " && ffmpeg -y -loglevel error -stream_loop 9 -i " + part.string() + " -c copy " +
                     file.string();
  int status = std::system(make.c_str());
  fs::remove(part);
  return status == 0 ? file : fs::path();
}

// The Xvfb serving `display`.
std::optional<int> xvfb_pid(const std::string& display) {
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string cmd = read_file(entry.path() / "cmdline");
    std::replace(cmd.begin(), cmd.end(), '\0', ' ');
    if (cmd.rfind("Xvfb " + display + " ", 0) == 0) return std::stoi(name);
  }
  return std::nullopt;
}

// The page script that times a call in 100 groups of 10 after 50 warm-up
// calls and reports {median, p99} in ms per call. The page's clock steps by
// 1 ms, so a group's time per call steps by 0.1 ms, and a ratio of two
// such medians can be off by a third at these sizes: {fineMedian, fineP99}
// are the same figures placed within their step, as if the groups that
// fell on it spread evenly over it.
std::string rtt_script(const std::string& call, const std::string& report) {
  return "(async () => { const call = " + call + "; for (let i = 0; i < 50; i++) await call(); const g = []; "
         "for (let k = 0; k < 100; k++) { const t = performance.now(); for (let i = 0; i < 10; i++) await call(); "
         "g.push((performance.now() - t) / 10); } g.sort((a, b) => a - b); "
         "const steps = g.map(x => Math.round(x * 10)); "
         "const fine = q => { const rank = q * steps.length; const bin = steps[Math.max(Math.ceil(rank) - 1, 0)]; "
         "const lo = steps.indexOf(bin), hi = steps.lastIndexOf(bin) + 1; return (bin - 0.5 + (rank - lo) / (hi - lo)) / 10; }; "
         "const r = {median: (g[49] + g[50]) / 2, p99: g[98], fineMedian: fine(0.5), fineP99: fine(0.99)}; "
         "await (" + report + ")(r); })()";
}

struct Case {
  std::string name;
  fs::path file;
  int width, height;
  std::string ambient;  // player_set_ambient arguments, or empty
};

struct Figures {
  double host = 0, webkit = 0, xserver = 0;
  long dropped = 0;
  double rtt_median = 0, rtt_p99 = 0;
  double rtt_fine_median = 0, rtt_fine_p99 = 0;  // within the clock's step
  bool ok = false;
};

Figures host_round(const Case& c, const PulseServer& pulse, const char* executable) {
  Figures f;
  HostOptions options;
  options.env = {{"PULSE_SERVER", pulse.address()}};
  if (executable) options.executable = executable;
  Host host(options);
  host.send({"size " + std::to_string(c.width) + " " + std::to_string(c.height), "sleep 500", kTrackDrops,
             "js __WEFT__.event.listen('player://state', e => { if (e.payload.status === 'playing' && !window.__p) "
             "{ window.__p = 1; __WEFT__.core.invoke('ui_log', {line: 'bench playing'}); } }); "
             "__WEFT__.core.invoke('player_load', {url: '" + c.file.string() + "'})"});
  if (!host.wait_for_log("ui: bench playing", std::chrono::seconds(30))) {
    std::fprintf(stderr, "%s: the host did not play:\n%s\n", c.name.c_str(), host.log().c_str());
    return f;
  }
  if (!c.ambient.empty()) host.send({"js __WEFT__.core.invoke('player_set_ambient', " + c.ambient + ")"});
  std::this_thread::sleep_for(std::chrono::seconds(3));
  if (host.log().find("AO: [pulse]") == std::string::npos)
    std::fprintf(stderr, "%s: the host's audio output is not PulseAudio\n", c.name.c_str());
  // The process this round started, whichever executable it runs.
  std::optional<int> pid;
  if (host.pid() > 0) pid = host.pid();
  auto x = xvfb_pid(host.display());
  auto before = dropped_frames(host, 0);
  if (!pid || !before) return f;
  auto web = descendants(*pid);
  double h0 = cpu_seconds(*pid), w0 = 0, x0 = x ? cpu_seconds(*x) : 0;
  for (int p : web) w0 += cpu_seconds(p);
  std::this_thread::sleep_for(std::chrono::seconds(kSeconds));
  f.host = cpu_seconds(*pid) - h0;
  for (int p : web) f.webkit += cpu_seconds(p);
  f.webkit -= w0;
  f.xserver = x ? cpu_seconds(*x) - x0 : 0;
  auto after = dropped_frames(host, 1);
  if (!after) return f;
  f.dropped = *after - *before;
  host.send({"js " + rtt_script("() => __WEFT__.core.invoke('ui_log', {line: 'rtt'})",
                                "r => __WEFT__.core.invoke('ui_log', {line: 'rtt-result ' + JSON.stringify(r)})")});
  if (!host.wait_for_log("ui: rtt-result ", std::chrono::seconds(60))) return f;
  auto line = host.log_lines_with("ui: rtt-result ").front();
  auto r = nlohmann::json::parse(line.substr(line.find("rtt-result ") + 11));
  f.rtt_median = r["median"];
  f.rtt_p99 = r["p99"];
  f.rtt_fine_median = r["fineMedian"];
  f.rtt_fine_p99 = r["fineP99"];
  f.ok = true;
  return f;
}

// mpv's "frame-drop-count" through its IPC socket.
std::optional<long> mpv_dropped(const fs::path& socket_path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socket_path.c_str());
  std::optional<long> out;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    std::string ask = "{\"command\": [\"get_property\", \"frame-drop-count\"], \"request_id\": 7}\n";
    if (::write(fd, ask.data(), ask.size()) == ssize_t(ask.size())) {
      std::string got;
      char buf[4096];
      auto deadline = Clock::now() + std::chrono::seconds(5);
      while (Clock::now() < deadline) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, std::size_t(n));
        std::smatch m;
        if (std::regex_search(got, m, std::regex(R"("data":(\d+),"request_id":7)"))) {
          out = std::stol(m[1]);
          break;
        }
      }
    }
  }
  ::close(fd);
  return out;
}

Figures reference_round(const Case& c, const PulseServer& pulse) {
  Figures f;
  Xvfb xvfb;
  auto dir = fs::temp_directory_path() / ("vorla-bench-mpv-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  auto socket_path = dir / "mpv.sock";
  std::map<std::string, std::string> env = {{"DISPLAY", xvfb.display()}, {"PULSE_SERVER", pulse.address()}};
  Process mpv({"mpv", "--no-config", "--vo=x11", "--ao=pulse", "--really-quiet",
               "--geometry=" + std::to_string(c.width) + "x" + std::to_string(c.height),
               "--input-ipc-server=" + socket_path.string(), c.file.string()},
              env, dir / "mpv.txt");
  std::this_thread::sleep_for(std::chrono::seconds(4));
  auto x = xvfb_pid(xvfb.display());
  auto before = mpv_dropped(socket_path);
  double m0 = cpu_seconds(mpv.pid()), x0 = x ? cpu_seconds(*x) : 0;
  std::this_thread::sleep_for(std::chrono::seconds(kSeconds));
  f.host = cpu_seconds(mpv.pid()) - m0;
  f.xserver = x ? cpu_seconds(*x) - x0 : 0;
  auto after = mpv_dropped(socket_path);
  if (before && after) f.dropped = *after - *before;
  // The floor beside the playing mpv.
  std::string call = "() => fetch('ipc://localhost/ui_log', {method: 'POST', body: JSON.stringify({line: 'rtt'}), "
                     "headers: {'Content-Type': 'application/json'}}).then(r => r.text()).then(t => t.length ? "
                     "JSON.parse(t) : null)";
  std::string report = "r => fetch('ipc://localhost/__result', {method: 'POST', body: JSON.stringify(r)})";
  Process bare({VORLA_BARE_WEBVIEW, "--size", std::to_string(c.width) + "x" + std::to_string(c.height), "--run",
                rtt_script(call, report)}, {{"DISPLAY", xvfb.display()}},
               dir / "bare.txt");
  bool done = bare.wait(std::chrono::seconds(90)).has_value();
  std::string out = read_file(dir / "bare.txt");
  auto at = out.find("result ");
  if (done && at != std::string::npos) {
    auto r = nlohmann::json::parse(out.substr(at + 7, out.find('\n', at) - at - 7));
    f.rtt_median = r["median"];
    f.rtt_p99 = r["p99"];
    f.rtt_fine_median = r["fineMedian"];
    f.rtt_fine_p99 = r["fineP99"];
    f.ok = before && after;
  } else {
    std::fprintf(stderr, "%s: the bare webview gave no result:\n%s\n", c.name.c_str(), out.c_str());
  }
  mpv.terminate();
  mpv.wait(std::chrono::seconds(5));
  std::error_code ec;
  fs::remove_all(dir, ec);
  return f;
}

double median_of(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

template <typename F>
double med(const std::vector<Figures>& rounds, F field) {
  std::vector<double> v;
  for (const auto& r : rounds) v.push_back(double(field(r)));
  return median_of(v);
}

void report(const Case& c, const std::vector<Figures>& before, const std::vector<Figures>& host,
            const std::vector<Figures>& ref) {
  const bool prior = !before.empty();
  auto cpu = [](const Figures& f) { return f.host; };
  auto web = [](const Figures& f) { return f.webkit; };
  auto both = [](const Figures& f) { return f.host + f.webkit; };
  auto xserver = [](const Figures& f) { return f.xserver; };
  auto dropped = [](const Figures& f) { return double(f.dropped); };
  auto median = [](const Figures& f) { return f.rtt_median; };
  auto p99 = [](const Figures& f) { return f.rtt_p99; };
  auto fine_median = [](const Figures& f) { return f.rtt_fine_median; };
  auto fine_p99 = [](const Figures& f) { return f.rtt_fine_p99; };
  std::printf("\n%s, %dx%d window, medians of %zu rounds (reference: %zu), CPU s over %d s\n", c.name.c_str(),
              c.width, c.height, host.size(), ref.size(), kSeconds);
  if (prior)
    std::printf("  %-40s %8s %8s %10s %7s %7s\n", "figure", "before", "host", "reference", "before", "ratio");
  else
    std::printf("  %-40s %8s %10s %7s\n", "figure", "host", "reference", "ratio");
  // Counts get no decimals and no ratio.
  auto row = [&](const char* name, auto field, auto ref_field, int decimals) {
    double a = med(host, field), b = med(ref, ref_field), p = prior ? med(before, field) : 0;
    auto ratio = [&](double x) { return b > 0 ? x / b : 0.0; };
    std::printf("  %-40s", name);
    if (prior) std::printf(" %8.*f", decimals, p);
    std::printf(" %8.*f %10.*f", decimals, a, decimals, b);
    if (decimals && prior) std::printf(" %7.2f", ratio(p));
    if (decimals) std::printf(" %7.2f", ratio(a));
    std::printf("\n");
  };
  row("CPU host process / mpv", cpu, cpu, 2);
  row("CPU WebKit processes / mpv", web, cpu, 2);
  row("CPU host + WebKit / mpv (target <= 1.3)", both, cpu, 2);
  row("CPU of the X server", xserver, xserver, 2);
  row("dropped frames", dropped, dropped, 0);
  row("ui_log round trip median ms (<= 1.3)", median, median, 2);
  row("ui_log round trip p99 ms (<= 1.3)", p99, p99, 2);
  row("  median within the clock's 0.1 ms step", fine_median, fine_median, 2);
  row("  p99 within the clock's 0.1 ms step", fine_p99, fine_p99, 2);
  std::fflush(stdout);
}

}  // namespace

int main() {
  PulseServer pulse;
  if (!pulse.ready()) {
    std::fprintf(stderr, "pulseaudio did not start (is the pulseaudio package installed?)\n");
    return 1;
  }
  auto p720 = media(1280, 720, 30), p1080 = media(1920, 1080, 60);
  if (p720.empty() || p1080.empty()) return 1;
  std::vector<Case> cases = {
      {"720p30 H.264 + AAC", p720, 1600, 900, ""},
      {"1080p60 H.264 + AAC", p1080, 1600, 900, ""},
      {"720p30, blurred margins", p720, 1900, 600, "{mode: 'blur'}"},
      {"720p30, extended margins", p720, 1900, 600, "{mode: 'extend'}"},
  };
  const char* only = std::getenv("VORLA_BENCH_ONLY");
  const char* host_exe = std::getenv("VORLA_BENCH_HOST");
  const char* before_exe = std::getenv("VORLA_BENCH_BEFORE");
  std::printf("host (host process; WebKit processes) against mpv --vo=x11 --ao=pulse and a bare WebKitGTK window "
              "answering ipc:// beside it; sound to a private PulseAudio null sink\n");
  std::erase_if(cases, [&](const Case& c) { return only && c.name.find(only) == std::string::npos; });
  // Each round runs every case, so that a drift of the machine's speed over
  // the run reaches all cases alike.
  struct Runs {
    std::vector<Figures> before, host, ref;
  };
  std::vector<Runs> runs(cases.size());
  for (int i = 0; i < kRounds; ++i) {
    for (std::size_t k = 0; k < cases.size(); ++k) {
      const Case& c = cases[k];
      if (before_exe) {
        if (auto f = host_round(c, pulse, before_exe); f.ok) runs[k].before.push_back(f);
      }
      if (auto f = host_round(c, pulse, host_exe); f.ok) runs[k].host.push_back(f);
      if (auto f = reference_round(c, pulse); f.ok) runs[k].ref.push_back(f);
    }
  }
  for (std::size_t k = 0; k < cases.size(); ++k) {
    const Runs& r = runs[k];
    // Cases whose reference is the same (file and window size: margins are
    // the host's alone) pool their reference rounds: on a machine whose
    // speed drifts, the floor of one slot in the round is not the floor.
    std::vector<Figures> ref;
    for (std::size_t j = 0; j < cases.size(); ++j) {
      if (cases[j].file == cases[k].file && cases[j].width == cases[k].width && cases[j].height == cases[k].height)
        ref.insert(ref.end(), runs[j].ref.begin(), runs[j].ref.end());
    }
    if (r.host.empty() || ref.empty() || (before_exe && r.before.empty())) {
      std::fprintf(stderr, "%s: no complete round\n", cases[k].name.c_str());
      return 1;
    }
    report(cases[k], r.before, r.host, ref);
  }
  return 0;
}
