// Time from process start to the entry page's load event: the host against
// a bare WebKitGTK window loading the same page from the same custom
// scheme, alternating, on one Xvfb display.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "bench_stats.h"
#include "host_process.h"

using namespace vorla;
using namespace vorla::testing_support;

namespace {

constexpr int kRuns = 7;

// Works whether it runs before or after the load event. loadEventEnd stays 0 until the load
// handlers have returned, so the listener defers rep with a zero timeout. Adding timeOrigin turns
// the page-relative time into epoch milliseconds, which the harness can subtract its own start
// from.
const char* kReportLoad =
    "js (() => { const rep = () => { const n = performance.getEntriesByType('navigation')[0]; "
    "__WEFT__.core.invoke('ui_log', {line: 'loaded ' + Math.round(performance.timeOrigin + n.loadEventEnd)}); }; "
    "const n = performance.getEntriesByType('navigation')[0]; "
    "if (document.readyState === 'complete' && n && n.loadEventEnd > 0) rep(); "
    "else addEventListener('load', () => setTimeout(rep, 0)); })()";

double host_run(const std::string& display) {
  // Taken before Host is constructed, so launching the process counts. It must be the system
  // clock, because the page reports epoch time; a steady clock has an unrelated origin.
  std::int64_t t0 = bench::epoch_ms();
  Host host(HostOptions{{}, {}, display});
  host.send({kReportLoad});
  if (!host.wait_for_log("ui: loaded ")) return -1;
  auto line = host.log_lines_with("ui: loaded ").front();
  return static_cast<double>(std::stoll(line.substr(line.find("loaded ") + 7)) - t0);
}

double bare_run(const std::string& display) {
  auto out = std::filesystem::temp_directory_path() / "vorla-bare-webview.txt";
  // Without this, a run that wrote nothing could be read as the previous run's result.
  std::filesystem::remove(out);
  std::int64_t t0 = bench::epoch_ms();
  Process p({VORLA_BARE_WEBVIEW}, {{"DISPLAY", display}}, out);
  if (!p.wait(std::chrono::seconds(30))) return -1;
  std::ifstream in(out);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto at = text.find("loaded ");
  if (at == std::string::npos) return -1;
  // The 7 skips "loaded " including its space, leaving the epoch milliseconds for stoll.
  return static_cast<double>(std::stoll(text.substr(at + 7)) - t0);
}

}  // namespace

int main() {
  Xvfb xvfb;
  std::vector<double> host_ms, bare_ms;
  // One warm-up each (page cache, fonts), then alternate.
  bare_run(xvfb.display());
  host_run(xvfb.display());
  for (int i = 0; i < kRuns; ++i) {
    bare_ms.push_back(bare_run(xvfb.display()));
    host_ms.push_back(host_run(xvfb.display()));
  }
  // With seven runs this is the fourth smallest, so one slow start barely matters.
  double h = bench::median(host_ms), b = bench::median(bare_ms);
  std::printf("start-up to the entry page's load event (median of %d)\n", kRuns);
  std::printf("  host:               %8.1f ms\n", h);
  std::printf("  bare WebKitGTK:     %8.1f ms (floor)\n", b);
  // For example, 520 ms against 400 ms prints 1.30.
  std::printf("  ratio host/floor:   %8.2f (target <= 1.30)\n", h / b);
  return 0;
}
