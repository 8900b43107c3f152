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
// In a round, the host and mpv play at the same time, each on its own
// display, and every figure of a round is taken over the same span or in
// turns: on a machine whose speed drifts, two figures taken a minute apart
// are not comparable. Each measured party therefore shares the machine
// with the other players of the round, the same for all of them.
//
// Cases: 720p30 and 1080p60 H.264 with AAC in a 1600x900 window, and the
// 720p30 file with blurred or extended margins in a wide window.
// VORLA_BENCH_ROUNDS, VORLA_BENCH_SECONDS, VORLA_BENCH_ONLY (a case name's
// part) and VORLA_BENCH_HOST (another host executable, such as a build of
// an older version) change the run; VORLA_BENCH_BEFORE names a host
// executable measured too, in the same rounds, in a column of its own (the
// figures before a change).
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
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

#include "base/unique_fd.h"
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

// Round trips are timed in groups of 10 calls, in batches of groups. The
// parties take turns batch by batch, so a drift of the machine's speed
// reaches each alike: on this kind of machine the floor of the same set-up
// moves by half from one minute to the next. Only the player of the party
// whose turn it is plays; it is given this long to settle after resuming.
constexpr int kBatches = 10;
constexpr int kGroupsPerBatch = 20;
constexpr int kSettleMs = 500;
// Untimed calls that start each batch: for some hundreds of calls after a
// pause, the threads of the chain wake on idle processors and answer
// slower (a median half as high again after 100 calls, within a tenth of
// a millisecond of a steady loop after 1000).
constexpr int kWarmUpCalls = 1000;

// The page script that keeps the timer in window.__rtt: batch(tag) calls
// `resume`, makes kWarmUpCalls calls, times kGroupsPerBatch groups of 10
// calls, calls `pause` and reports `tag`; result()
// reports "rtt-result {median, p99}" in ms per call over all groups. The
// page's clock steps by 1 ms, so a group's time per call steps by 0.1 ms,
// and a ratio of two such medians can be off by a third at these sizes:
// {fineMedian, fineP99} are the same figures placed within their step, as
// if the groups that fell on it spread evenly over it.
std::string rtt_setup(const std::string& call, const std::string& report, const std::string& resume,
                      const std::string& pause) {
  return "window.__rtt = (() => { const call = " + call + "; const report = " + report + "; const resume = " +
         resume + "; const pause = " + pause + "; const g = []; return { "
         "batch: async (tag) => { await resume(); for (let i = 0; i < " + std::to_string(kWarmUpCalls) + "; i++) await call(); "
         "for (let k = 0; k < " + std::to_string(kGroupsPerBatch) + "; k++) { const t = performance.now(); "
         "for (let i = 0; i < 10; i++) await call(); g.push((performance.now() - t) / 10); } await pause(); "
         "await report(tag); }, "
         "result: async () => { g.sort((a, b) => a - b); const n = g.length; "
         "const steps = g.map(x => Math.round(x * 10)); "
         "const fine = q => { const rank = q * n; const bin = steps[Math.max(Math.ceil(rank) - 1, 0)]; "
         "const lo = steps.indexOf(bin), hi = steps.lastIndexOf(bin) + 1; return (bin - 0.5 + (rank - lo) / (hi - lo)) / 10; }; "
         "const r = {median: (g[Math.floor((n - 1) / 2)] + g[Math.ceil((n - 1) / 2)]) / 2, "
         "p99: g[Math.ceil(0.99 * n) - 1], fineMedian: fine(0.5), fineP99: fine(0.99)}; "
         "await report('rtt-result ' + JSON.stringify(r)); } }; })()";
}

std::string batch_tag(int batch) { return "rtt-batch-" + std::to_string(batch) + "."; }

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

void take_rtt(Figures& f, const std::string& line) {
  auto r = nlohmann::json::parse(line.substr(line.find("rtt-result ") + 11));
  f.rtt_median = r["median"];
  f.rtt_p99 = r["p99"];
  f.rtt_fine_median = r["fineMedian"];
  f.rtt_fine_p99 = r["fineP99"];
}

// Waits for `text` in what a growing file gains from here on, reading only
// the new part: the host's log grows by some thousands of lines a batch,
// and reading it whole every few milliseconds would load the machine
// during the host's turns only. Both parties wait through it, so each
// turn ends alike.
class FileTail {
 public:
  explicit FileTail(fs::path path) : path_(std::move(path)) {}

  bool wait_for(const std::string& text, std::chrono::milliseconds timeout) {
    auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
      std::ifstream in(path_, std::ios::binary);
      in.seekg(std::streamoff(offset_));
      std::string fresh((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      offset_ += fresh.size();
      // The text may straddle two reads.
      seen_ = seen_.substr(seen_.size() - std::min(seen_.size(), text.size())) + fresh;
      if (seen_.find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

 private:
  fs::path path_;
  std::size_t offset_ = 0;
  std::string seen_;
};

// A host playing the case's file, through its page.
class HostParty {
 public:
  HostParty(const Case& c, const PulseServer& pulse, const char* executable) : c_(c), host_(options(pulse, executable)) {
    host_.send({"size " + std::to_string(c.width) + " " + std::to_string(c.height), "sleep 500", kTrackDrops,
                "js __WEFT__.event.listen('player://state', e => { if (e.payload.status === 'playing' && !window.__p) "
                "{ window.__p = 1; __WEFT__.core.invoke('ui_log', {line: 'bench playing'}); } }); "
                "__WEFT__.core.invoke('player_load', {url: '" + c.file.string() + "'})"});
  }

  bool playing() {
    if (!host_.wait_for_log("ui: bench playing", std::chrono::seconds(30))) {
      std::fprintf(stderr, "%s: the host did not play:\n%s\n", c_.name.c_str(), host_.log().c_str());
      return false;
    }
    if (!c_.ambient.empty()) host_.send({"js __WEFT__.core.invoke('player_set_ambient', " + c_.ambient + ")"});
    return true;
  }

  // The span's start; false when the host is not there to be measured.
  bool start() {
    if (host_.log().find("AO: [pulse]") == std::string::npos)
      std::fprintf(stderr, "%s: the host's audio output is not PulseAudio\n", c_.name.c_str());
    if (host_.pid() <= 0) return false;
    pid_ = host_.pid();
    xserver_ = xvfb_pid(host_.display());
    auto drops = dropped_frames(host_, 0);
    if (!drops) return false;
    drops_ = *drops;
    web_ = descendants(pid_);
    f_.host = -cpu_seconds(pid_);
    for (int p : web_) f_.webkit -= cpu_seconds(p);
    f_.xserver = xserver_ ? -cpu_seconds(*xserver_) : 0;
    return true;
  }

  bool stop() {
    f_.host += cpu_seconds(pid_);
    for (int p : web_) f_.webkit += cpu_seconds(p);
    if (xserver_) f_.xserver += cpu_seconds(*xserver_);
    auto drops = dropped_frames(host_, 1);
    if (!drops) return false;
    f_.dropped = *drops - drops_;
    host_.send({"js " + rtt_setup("() => __WEFT__.core.invoke('ui_log', {line: 'rtt'})",
                                  "t => __WEFT__.core.invoke('ui_log', {line: t})",
                                  "async () => { await __WEFT__.core.invoke('player_play'); await new Promise(r => "
                                  "setTimeout(r, " + std::to_string(kSettleMs) + ")); }",
                                  "() => __WEFT__.core.invoke('player_pause')"),
                "js __WEFT__.core.invoke('player_pause').then(() => __WEFT__.core.invoke('ui_log', {line: 'rtt-paused'}))"});
    return host_.wait_for_log("ui: rtt-paused", std::chrono::seconds(30));
  }

  bool batch(int k) {
    host_.send({"js window.__rtt.batch('" + batch_tag(k) + "')"});
    return log_.wait_for("ui: " + batch_tag(k), std::chrono::seconds(60));
  }

  Figures result() {
    host_.send({"js window.__rtt.result()"});
    if (!host_.wait_for_log("ui: rtt-result ", std::chrono::seconds(30))) return {};
    take_rtt(f_, host_.log_lines_with("ui: rtt-result ").front());
    f_.ok = true;
    return f_;
  }

 private:
  static HostOptions options(const PulseServer& pulse, const char* executable) {
    HostOptions o;
    o.env = {{"PULSE_SERVER", pulse.address()}};
    if (executable) o.executable = executable;
    return o;
  }

  const Case& c_;
  Host host_;
  FileTail log_{host_.dir() / "host.log"};
  Figures f_;
  int pid_ = 0;
  std::optional<int> xserver_;
  std::vector<int> web_;
  long drops_ = 0;
};

// Sends one command to mpv through its IPC socket and returns the "data"
// of its answer when it is a whole number, or 0 when it has none.
std::optional<long> mpv_command(const fs::path& socket_path, const std::string& command) {
  vorla::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socket_path.c_str());
  std::optional<long> out;
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    std::string ask = "{\"command\": " + command + ", \"request_id\": 7}\n";
    if (vorla::write_all(fd.get(), ask)) {
      std::string got;
      char buf[4096];
      auto deadline = Clock::now() + std::chrono::seconds(5);
      static const std::regex answer(R"(\{[^\n]*"request_id":7[^\n]*\})");
      static const std::regex data(R"("data":(\d+))");
      while (Clock::now() < deadline) {
        ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, std::size_t(n));
        std::smatch m, d;
        if (std::regex_search(got, m, answer)) {
          std::string line = m.str();
          if (line.find("\"error\":\"success\"") != std::string::npos)
            out = std::regex_search(line, d, data) ? std::stol(d[1]) : 0;
          break;
        }
      }
    }
  }
  return out;
}

std::optional<long> mpv_dropped(const fs::path& socket_path) {
  return mpv_command(socket_path, R"(["get_property", "frame-drop-count"])");
}

// The reference: mpv playing the case's file on a display of its own and,
// for the round trips, a bare webview beside it on that display.
class ReferenceParty {
 public:
  ReferenceParty(const Case& c, const PulseServer& pulse)
      : c_(c),
        dir_(fresh_dir()),
        mpv_({"mpv", "--no-config", "--vo=x11", "--ao=pulse", "--really-quiet", "--geometry=" + size(),
              "--input-ipc-server=" + (dir_ / "mpv.sock").string(), c.file.string()},
             {{"DISPLAY", xvfb_.display()}, {"PULSE_SERVER", pulse.address()}}, dir_ / "mpv.txt") {}

  ~ReferenceParty() {
    commands_.reset();
    bare_.reset();
    mpv_.terminate();
    mpv_.wait(std::chrono::seconds(5));
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  bool start() {
    xserver_ = xvfb_pid(xvfb_.display());
    drops_ = mpv_dropped(dir_ / "mpv.sock");
    f_.host = -cpu_seconds(mpv_.pid());
    f_.xserver = xserver_ ? -cpu_seconds(*xserver_) : 0;
    return drops_.has_value();
  }

  bool stop() {
    f_.host += cpu_seconds(mpv_.pid());
    if (xserver_) f_.xserver += cpu_seconds(*xserver_);
    auto drops = mpv_dropped(dir_ / "mpv.sock");
    if (!drops) return false;
    f_.dropped = *drops - *drops_;
    auto fifo = dir_ / "commands";
    if (::mkfifo(fifo.c_str(), 0600) != 0) return false;
    bare_.emplace(std::vector<std::string>{VORLA_BARE_WEBVIEW, "--size", size(), "--commands", fifo.string()},
                  std::map<std::string, std::string>{{"DISPLAY", xvfb_.display()}}, dir_ / "bare.txt");
    if (!output_.wait_for("ready\n", std::chrono::seconds(30))) return false;
    // The bare webview holds the channel open, so this open does not wait.
    commands_.reset(::open(fifo.c_str(), O_WRONLY | O_CLOEXEC));
    if (!commands_.valid()) return false;
    std::string call = "() => fetch('ipc://localhost/ui_log', {method: 'POST', body: JSON.stringify({line: 'rtt'}), "
                       "headers: {'Content-Type': 'application/json'}}).then(r => r.text()).then(t => t.length ? "
                       "JSON.parse(t) : null)";
    // The bench resumes and pauses mpv around the page's batches.
    return run(rtt_setup(call, "t => fetch('ipc://localhost/__print', {method: 'POST', body: t})", "async () => {}",
                         "async () => {}")) &&
           pause(true);
  }

  bool batch(int k) {
    if (!pause(false)) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(kSettleMs));
    return run("window.__rtt.batch('" + batch_tag(k) + "')") &&
           output_.wait_for("print " + batch_tag(k) + "\n", std::chrono::seconds(60)) && pause(true);
  }

  Figures result() {
    if (!run("window.__rtt.result()") || !output_.wait_for("print rtt-result ", std::chrono::seconds(30))) {
      std::fprintf(stderr, "%s: the bare webview gave no result:\n%s\n", c_.name.c_str(),
                   read_file(dir_ / "bare.txt").c_str());
      return {};
    }
    std::string out = read_file(dir_ / "bare.txt");
    auto at = out.find("print rtt-result ");
    take_rtt(f_, out.substr(at, out.find('\n', at) - at));
    f_.ok = true;
    return f_;
  }

 private:
  static fs::path fresh_dir() {
    auto dir = fs::temp_directory_path() / ("vorla-bench-mpv-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    return dir;
  }

  std::string size() const { return std::to_string(c_.width) + "x" + std::to_string(c_.height); }

  bool pause(bool paused) {
    return mpv_command(dir_ / "mpv.sock", std::string(R"(["set_property", "pause", )") + (paused ? "true" : "false") +
                                              "]")
        .has_value();
  }

  bool run(const std::string& script) {
    return vorla::write_all(commands_.get(), script + "\n").has_value();
  }

  const Case& c_;
  Xvfb xvfb_;
  fs::path dir_;
  Process mpv_;
  std::optional<Process> bare_;
  FileTail output_{dir_ / "bare.txt"};
  vorla::UniqueFd commands_;
  Figures f_;
  std::optional<int> xserver_;
  std::optional<long> drops_;
};

// One round of a case: the host (and the host before a change), and mpv
// with the bare webview beside it. All play at the same time while CPU is
// taken over the same span; then the round trips take turns, each while
// its own player alone plays.
struct RoundFigures {
  Figures before, host, ref;
};

RoundFigures play_round(const Case& c, const PulseServer& pulse, const char* host_exe, const char* before_exe) {
  RoundFigures out;
  ReferenceParty ref(c, pulse);
  std::optional<HostParty> before;
  if (before_exe) before.emplace(c, pulse, before_exe);
  HostParty host(c, pulse, host_exe);
  if ((before && !before->playing()) || !host.playing()) return out;
  std::this_thread::sleep_for(std::chrono::seconds(3));
  if ((before && !before->start()) || !host.start() || !ref.start()) return out;
  std::this_thread::sleep_for(std::chrono::seconds(kSeconds));
  if ((before && !before->stop()) || !host.stop() || !ref.stop()) return out;
  for (int k = 0; k < kBatches; ++k) {
    // The order turns from batch to batch, so no party always follows
    // the same one.
    for (int turn = 0; turn < 3; ++turn) {
      int who = (k + turn) % 3;
      bool ok = who == 0 ? (!before || before->batch(k)) : who == 1 ? host.batch(k) : ref.batch(k);
      if (!ok) {
        std::fprintf(stderr, "%s: a round-trip batch did not finish\n", c.name.c_str());
        return out;
      }
    }
  }
  if (before) out.before = before->result();
  out.host = host.result();
  out.ref = ref.result();
  return out;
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
      auto f = play_round(cases[k], pulse, host_exe, before_exe);
      if (!f.host.ok || !f.ref.ok || (before_exe && !f.before.ok)) continue;
      if (before_exe) runs[k].before.push_back(f.before);
      runs[k].host.push_back(f.host);
      runs[k].ref.push_back(f.ref);
    }
  }
  for (std::size_t k = 0; k < cases.size(); ++k) {
    const Runs& r = runs[k];
    if (r.host.empty() || (before_exe && r.before.empty())) {
      std::fprintf(stderr, "%s: no complete round\n", cases[k].name.c_str());
      return 1;
    }
    report(cases[k], r.before, r.host, r.ref);
  }
  return 0;
}
