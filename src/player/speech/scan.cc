#include "player/speech/scan.h"

#include <mpv/client.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>

#include "base/log.h"
#include "base/redact.h"
#include "base/text.h"
#include "player/mpv/http_headers.h"
#include "player/mpv/strf.h"
#include "player/speech/detector_tap.h"
#include "player/speech/scan_slots.h"
#include "player/speech/speech.h"

namespace vorla::player {
namespace {

using Clock = std::chrono::steady_clock;

constexpr double kMinWindow = 10;
constexpr double kMaxWindow = 600;
constexpr auto kQuietAfterEnd = std::chrono::milliseconds(400);
constexpr auto kTapPoll = std::chrono::milliseconds(20);
constexpr double kEventWait = 0.05;
// How far a detector line may lie outside the window and still count: a
// seek to the window's start may land a little before it.
constexpr double kWindowSlack = 0.25;

// A detector line whose position lies inside the window. A source that
// libmpv cannot seek is decoded from its beginning (and may run past the
// window's end): those lines belong to no span of the window.
bool in_window(const std::string& line, const ScanWindow& window) {
  auto at = parse_silence_value(line, "silence_end:");
  if (!at) at = parse_silence_value(line, "silence_start:");
  if (!at) return true;
  return *at >= window.start - kWindowSlack && *at <= window.end + kWindowSlack;
}

std::string trim_end(std::string_view text) {
  std::size_t n = text.size();
  while (n > 0 && (text[n - 1] == ' ' || text[n - 1] == '\n' || text[n - 1] == '\r' || text[n - 1] == '\t')) --n;
  return std::string(text.substr(0, n));
}

// The detector's events come from its tap file and reach this scan's line
// queue through the registry, like any detector line.
struct Detector {
  std::unique_ptr<DetectorTap> tap;
  Clock::time_point last_poll{};

  void poll(Clock::time_point now, bool force) {
    if (!force && now - last_poll < kTapPoll) return;
    last_poll = now;
    for (const auto& line : tap->poll()) (void)route_silence_line(line);
  }
};

std::vector<SpanPair> spans_of(nlohmann::json& pending) {
  std::vector<SpanPair> out;
  if (!pending.contains("speech")) return out;
  nlohmann::json list = std::move(pending["speech"]);
  if (!list.is_array()) return out;
  for (const auto& item : list) {
    if (auto pair = read_span_pair(item)) out.push_back(*pair);
  }
  return out;
}

}  // namespace

ScanWindow scan_window(double from, double len) {
  double window = len >= kMinWindow ? len : kMinWindow;  // NaN too
  double start = std::isnan(from) ? 0 : std::max(from, 0.0);
  return {start, start + std::min(window, kMaxWindow)};
}

std::string scan_filter_graph(const std::string& label, bool stereo, const std::string& tap_file) {
  std::string chain = speech_chain(label, stereo, tap_file);
  return strf("@vlvad:lavfi=graph=%{}%{}", chain.size(), chain);
}

MpvOptions scan_options(const ScanJob& job, const std::string& af, const ScanWindow& window) {
  return {
      {"vo", "null"},
      {"vid", "no"},
      {"sid", "no"},
      {"aid", job.aid},
      {"ao", "null"},
      {"ao-null-untimed", "yes"},
      {"af", af},
      {"start", fixed_f64(window.start, 3)},
      {"end", fixed_f64(window.end, 3)},
      {"config", "no"},
      {"terminal", "no"},
      {"idle", "yes"},
      {"ytdl", "no"},
      {"load-scripts", "no"},
      {"sub-auto", "no"},
      {"audio-file-auto", "no"},
      {"cache", "yes"},
      {"demuxer-max-bytes", "64MiB"},
  };
}

std::optional<SpanPair> read_span_pair(const nlohmann::json& value) {
  if (!value.is_array() || value.size() < 2 || !value[0].is_number() || !value[1].is_number()) return std::nullopt;
  return SpanPair{value[0].get<double>(), value[1].get<double>()};
}

ErrorOr<std::vector<SpanPair>> scan_speech_task(const ScanJob& job) {
  // The deadline runs from the call: time spent waiting for a slot comes
  // out of it, so a scan queued behind others still answers within it.
  const auto started = Clock::now();
  const auto deadline = started + job.deadline;
  auto slot = TRY(ScanSlots::process().acquire(
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now())));
  // Headers go into the scan's requests as they are: CR, LF or NUL would
  // smuggle more into them.
  TRY(check_headers(job.headers));

  // Declared in teardown order: the instance goes first, then the tap, then
  // the registry entry with the line queue.
  std::string label = next_scan_label();
  auto lines = std::make_shared<LineQueue>();
  ScanRegistration registration(label, lines);
  const ScanWindow window = scan_window(job.from, job.len);
  Detector detector{TRY(DetectorTap::create(label))};
  std::optional<MpvHandle> mpv;
  std::string af = scan_filter_graph(label, job.stereo, detector.tap->graph_path());
  mpv.emplace(TRY(MpvHandle::create(scan_options(job, af, window))));
  for (const auto& [name, value] : job.headers) {
    TRY(mpv->command({"change-list", "http-header-fields", "append", strf("{}: {}", name, value)}));
  }
  const MpvApi& api = mpv->api();
  (void)api.request_log_messages(mpv->raw(), "v");
  note_loaded_address(job.url);
  TRY(mpv->command({"loadfile", job.url, "replace"}));

  LiveSpeech speech;
  nlohmann::json pending = nlohmann::json::object();
  std::uint32_t detector_lines = 0;
  bool ended = false;
  std::optional<Clock::time_point> end_at;
  auto take_lines = [&] {
    while (auto line = lines->pop(0)) {
      if (!in_window(*line, window)) continue;
      ++detector_lines;
      speech.on_log_line(*line, pending);
      // Lines still coming after the end extend the wait for quiet.
      if (end_at) end_at = Clock::now();
    }
  };
  for (;;) {
    auto now = Clock::now();
    detector.poll(now, false);
    take_lines();
    now = Clock::now();
    if (now >= deadline) {
      write_log_line(strf("scan: gave up after {}s (slow source)", job.deadline.count()));
      break;
    }
    if (end_at && now - *end_at > kQuietAfterEnd) break;
    const mpv_event* e = api.wait_event(mpv->raw(), kEventWait);
    if (e->event_id == MPV_EVENT_SHUTDOWN) break;
    if (e->event_id == MPV_EVENT_LOG_MESSAGE) {
      const auto* m = static_cast<const mpv_event_log_message*>(e->data);
      std::string text = from_cstring(m->text);
      if (route_silence_line(text) == 2) {
        std::string level = from_cstring(m->level);
        if (level == "fatal" || level == "error") {
          write_log_line(strf("scan: mpv {}: {}", from_cstring(m->prefix),
                              echo_for_log(redact_addresses(trim_end(text)), kQuotedLineChars)));
        }
      }
    } else if (e->event_id == MPV_EVENT_END_FILE && !ended) {
      ended = true;
      const auto* end = static_cast<const mpv_event_end_file*>(e->data);
      if (end && end->error < 0) write_log_line(strf("scan: end of file (error {})", end->error));
      end_at = Clock::now();
    }
  }
  // Whatever the tap holds by now belongs to the window too.
  detector.poll(Clock::now(), true);
  take_lines();

  auto spans = spans_of(pending);
  double took = std::chrono::duration<double>(Clock::now() - started).count();
  write_log_line(strf("scan: {}-{} s: {} speech spans ({} detector lines) in {} s", fixed_f64(window.start, 0),
                      fixed_f64(window.end, 0), spans.size(), detector_lines, fixed_f64(took, 1)));
  mpv.reset();
  return spans;
}

}  // namespace vorla::player
