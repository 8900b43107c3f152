// Round trip of a command from a page through the bridge: ui_log against a
// built-in that answers a constant (the floor), one call at a time and with
// 16 calls in flight. Runs inside the real host's page.
#include <cstdio>
#include <nlohmann/json.hpp>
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

int main() {
  Host host;
  std::string script = kBenchScript;
  while (!script.empty() && (script.front() == '\n')) script.erase(0, 1);
  while (!script.empty() && (script.back() == '\n')) script.pop_back();
  std::string one_line;
  for (char c : script) one_line += (c == '\n') ? ' ' : c;
  host.send({one_line});
  if (!host.wait_for_log("ui: bench-result ", std::chrono::seconds(120))) {
    std::fprintf(stderr, "no result\n");
    return 1;
  }
  auto line = host.log_lines_with("ui: bench-result ").front();
  auto result = nlohmann::json::parse(line.substr(line.find("bench-result ") + 13));
  auto show = [](const char* name, const nlohmann::json& r) {
    std::printf("  %-22s median %6.3f ms  p99 %6.3f ms  %8.0f calls/s with 16 in flight\n", name,
                r["median"].get<double>(), r["p99"].get<double>(), r["perSecond"].get<double>());
  };
  std::printf("command round trip from the page (2000 calls, in groups of 20: the page clock has 1 ms steps)\n");
  show("ui_log", result["uiLog"]);
  show("constant (floor)", result["floor"]);
  std::printf("  ratio median ui_log/floor: %.2f (target <= 1.5, median < 1 ms)\n",
              result["uiLog"]["median"].get<double>() / result["floor"]["median"].get<double>());
  return 0;
}
