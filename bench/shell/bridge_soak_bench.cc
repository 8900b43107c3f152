// Soak of the command bridge: N rounds of 441 mixed calls from the real
// page, 200 in flight, players created and destroyed while other calls
// race them. Prints the host's resident memory and thread count before
// the first round and after each, and the growth per round over the last
// half against the first round's (what a leak of ours would show).
//
//   vorla_bench_bridge_soak [ROUNDS [no-players]]   (default 8 rounds)
//
// With "no-players" the player loads become calls that make no player
// (and thumbnails open nothing), which tells the bridge's share from
// libmpv's.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "host_metrics.h"
#include "host_process.h"

using namespace vorla::testing_support;

namespace {

// One round: the calls of the front end and of a careless one, shuffled
// the same way each round, 200 at a time.
const char* kSoakScript = R"JS(
js window.soakRound = async (round, video, players) => {
  const weft = window.__WEFT__;
  const calls = [];
  const add = (n, f) => { for (let i = 0; i < n; i++) calls.push(f(i)); };
  add(100, i => () => weft.core.invoke('ui_log', {line: 'soak ' + round + ' ' + 'x'.repeat(i * 10)}));
  add(60, () => () => weft.core.invoke('shell_args'));
  add(40, () => () => weft.core.invoke('plugin:window|is_maximized'));
  add(20, i => () => weft.core.invoke('plugin:event|emit', {event: 'soak://e', payload: {i, a: [1, 2, 3]}}));
  add(40, () => () => weft.core.invoke('player_set_volume', {volume: 'loud'}));
  add(20, i => () => weft.core.invoke('no_such_command_' + i, {}));
  add(20, () => () => weft.core.invoke('plugin:window|maximize'));
  add(40, () => () => weft.core.invoke('player_set_volume', {volume: 50}));
  add(20, () => () => weft.core.invoke('torrent_status', {infoHash: '0'.repeat(40)}));
  add(10, () => () => weft.core.invoke('feedback_context'));
  const media = players ? video : 'http://127.0.0.1:1/none.mkv';
  add(20, () => () => players ? weft.core.invoke('player_load', {url: media}) : weft.core.invoke('shell_args'));
  add(20, () => () => weft.core.invoke('player_destroy'));
  add(5, () => () => weft.core.invoke('player_thumbs_open', {url: media}));
  add(5, () => () => weft.core.invoke('player_thumbs_close'));
  add(10, () => () => weft.core.invoke('file_id', {url: 'http://127.0.0.1:1/none.mkv'}));
  add(10, () => () => weft.core.invoke('pavix_settings'));
  add(1, () => () => weft.core.invoke('ui_log', {line: 'y'.repeat(900000)}));
  let seed = 7;
  const rnd = () => (seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648;
  for (let i = calls.length - 1; i > 0; i--) { const j = Math.floor(rnd() * (i + 1)); [calls[i], calls[j]] = [calls[j], calls[i]]; }
  let next = 0, ok = 0, failed = 0;
  const worker = async () => {
    while (next < calls.length) {
      const call = calls[next++];
      try { await call(); ok++; } catch (e) { failed++; }
    }
  };
  await Promise.all(Array.from({length: 200}, worker));
  await weft.core.invoke('player_destroy').catch(() => {});
  await weft.core.invoke('ui_log', {line: 'soak-done ' + round + ' ' + calls.length + ' calls, ' + ok + ' ok, ' + failed + ' failed'});
}
)JS";

struct Figures {
  long rss_kb = 0;
  long threads = 0;
};

Figures figures(int pid) {
  Figures f;
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  while (status >> key) {
    if (key == "VmRSS:") status >> f.rss_kb;
    if (key == "Threads:") status >> f.threads;
    std::string rest;
    std::getline(status, rest);
  }
  return f;
}

std::string one_line(const char* script) {
  std::string out;
  for (const char* c = script; *c; ++c) out += (*c == '\n') ? ' ' : *c;
  while (!out.empty() && out.front() == ' ') out.erase(0, 1);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::atoi(argv[1]) : 8;
  bool players = !(argc > 2 && std::string(argv[2]) == "no-players");
  if (rounds < 2) rounds = 2;
  auto video = vorla::bench::bench_video_720p30();
  if (video.empty()) {
    std::fprintf(stderr, "no test video (ffmpeg failed)\n");
    return 1;
  }
  Host host;
  if (!host.wait_for_log("ctl: polling")) return 1;
  host.send({one_line(kSoakScript)});
  host.send({"js __WEFT__.event.listen('soak://e', () => {}).then(() => __WEFT__.core.invoke('ui_log', {line: 'soak-ready'}))"});
  if (!host.wait_for_log("ui: soak-ready")) return 1;
  auto pid = vorla::bench::host_pid();
  if (!pid) return 1;
  std::this_thread::sleep_for(std::chrono::seconds(2));
  Figures before = figures(*pid);
  std::printf("bridge soak: %d rounds of 441 mixed calls, 200 in flight (%s)\n", rounds,
              players ? "players made and destroyed among them" : "no players");
  std::printf("  before        RSS %7.1f MB  threads %3ld\n", before.rss_kb / 1024.0, before.threads);
  std::vector<Figures> after;
  for (int r = 0; r < rounds; ++r) {
    auto t0 = std::chrono::steady_clock::now();
    host.send({"js soakRound(" + std::to_string(r) + ", '" + video.string() + "', " + (players ? "true" : "false") +
               ")"});
    if (!host.wait_for_log("ui: soak-done " + std::to_string(r) + " ", std::chrono::seconds(300))) {
      std::fprintf(stderr, "round %d did not finish\n", r);
      return 1;
    }
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // Let detached tasks and idle worker threads wind down first.
    std::this_thread::sleep_for(std::chrono::seconds(12));
    after.push_back(figures(*pid));
    auto lines = host.log_lines_with("ui: soak-done " + std::to_string(r) + " ");
    std::string line = lines.empty() ? std::string(" calls, ?") : lines.front();
    std::printf("  after round %d RSS %7.1f MB  threads %3ld  (%.1f s; %s)\n", r + 1, after.back().rss_kb / 1024.0,
                after.back().threads, secs, line.substr(line.find(" calls, ") + 8).c_str());
    std::fflush(stdout);
  }
  double first = (after.front().rss_kb - before.rss_kb) / 1024.0;
  int half = rounds / 2;
  double late = (after.back().rss_kb - after[half - 1].rss_kb) / 1024.0 / (rounds - half);
  std::printf("  first round added %.1f MB; later rounds add %.2f MB each on average (%.0f%% of the first)\n", first,
              late, first > 0 ? 100.0 * late / first : 0.0);
  std::printf("  total growth %.1f MB over %d rounds\n", (after.back().rss_kb - before.rss_kb) / 1024.0, rounds);
  return 0;
}
