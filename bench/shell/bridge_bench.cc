// Round trip of a command from a page through the bridge: ui_log against a
// built-in that answers a constant (the floor), one call at a time and with
// 16 calls in flight. Runs inside the real host's page.
#include <cstdio>
#include <nlohmann/json.hpp>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "host_process.h"

using namespace vorla::testing_support;

namespace {

// Measures `calls` sequential round trips and `batch`-wide concurrency for
// one command; logs a JSON summary through ui_log. The page's clock ticks
// in whole milliseconds, so calls are timed in groups of 20.
const char* kBenchScript = R"JS(
js (async () => {
  const weft = window.__WEFT__;
  const measure = async (name, args) => {
    for (let i = 0; i < 100; i++) await weft.core.invoke(name, args);
    const rtt = [];
    for (let g = 0; g < 100; g++) {
      const t = performance.now();
      for (let i = 0; i < 20; i++) await weft.core.invoke(name, args);
      rtt.push((performance.now() - t) / 20);
    }
    rtt.sort((a, b) => a - b);
    const total = 4000;
    const t0 = performance.now();
    let sent = 0;
    const worker = async () => { while (sent < total) { sent++; await weft.core.invoke(name, args); } };
    await Promise.all(Array.from({length: 16}, worker));
    const perSecond = total / ((performance.now() - t0) / 1000);
    return {median: rtt[50], p99: rtt[98], perSecond};
  };
  const floor = await measure('plugin:app|version', {});
  const uiLog = await measure('ui_log', {line: 'bench'});
  await weft.core.invoke('ui_log', {line: 'bench-result ' + JSON.stringify({floor, uiLog})});
})()
)JS";

}  // namespace

namespace {

struct Result {
  nlohmann::json floor, ui_log;
};

// Runs the page benchmark in a fresh host, optionally while a video plays.
std::optional<Result> run(const std::string& video) {
  Host host;
  if (!video.empty()) {
    host.send({"load " + video, "sleep 1500"});
    if (!host.wait_for_log("ctl: sleep 1500 -> ")) return std::nullopt;
  }
  std::string script = kBenchScript;
  std::string one_line;
  for (char c : script) one_line += (c == '\n') ? ' ' : c;
  while (!one_line.empty() && one_line.front() == ' ') one_line.erase(0, 1);
  host.send({one_line});
  if (!host.wait_for_log("ui: bench-result ", std::chrono::seconds(180))) return std::nullopt;
  auto line = host.log_lines_with("ui: bench-result ").front();
  auto result = nlohmann::json::parse(line.substr(line.find("bench-result ") + 13));
  return Result{result["floor"], result["uiLog"]};
}

void show(const char* name, const nlohmann::json& r) {
  std::printf("  %-22s median %6.3f ms  p99 %6.3f ms  %8.0f calls/s with 16 in flight\n", name,
              r["median"].get<double>(), r["p99"].get<double>(), r["perSecond"].get<double>());
}

}  // namespace

int main() {
  auto video = std::filesystem::temp_directory_path() / "vorla-bench-720p30.mp4";
  if (!std::filesystem::exists(video)) {
    std::string cmd = "ffmpeg -v error -y -f lavfi -i testsrc2=size=1280x720:rate=30:duration=120 -c:v libx264 "
                      "-preset veryfast -pix_fmt yuv420p " + video.string();
    if (std::system(cmd.c_str()) != 0) return 1;
  }
  std::printf("command round trip from the page (2000 calls, in groups of 20: the page clock has 1 ms steps)\n");
  for (const auto& [label, media] : {std::pair<const char*, std::string>{"idle", ""},
                                     std::pair<const char*, std::string>{"while 720p30 plays", video.string()}}) {
    auto r = run(media);
    if (!r) {
      std::fprintf(stderr, "%s: no result\n", label);
      return 1;
    }
    std::printf(" %s\n", label);
    show("ui_log", r->ui_log);
    show("constant (floor)", r->floor);
    std::printf("  ratio median ui_log/floor: %.2f (target <= 1.5, median < 1 ms)\n",
                r->ui_log["median"].get<double>() / r->floor["median"].get<double>());
  }
  return 0;
}
