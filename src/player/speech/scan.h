// The speech scan: a window of a source analysed for speech by a headless
// libmpv instance of its own that decodes audio only, faster than real
// time, with the detector graph of the live path. Runs on the run time's
// pool for blocking work.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "player/mpv/mpv.h"

namespace vorla::player {

// What a scan needs, copied out of the player so that it holds no lock and
// no reference to it.
struct ScanJob {
  std::string url;
  std::map<std::string, std::string> headers;
  std::string aid = "auto";  // the audio track to analyse
  bool stereo = true;        // fewer than 5 channels
  double from = 0;
  double len = 0;
  // From the call to the answer, waiting for a slot included.
  std::chrono::seconds deadline{45};
};

// Seconds of media; a scan covers at least 10 and at most 600 of them.
struct ScanWindow {
  double start = 0;
  double end = 0;
};
ScanWindow scan_window(double from, double len);

// The scan's af value: the detector chain of `label` as the instance's
// only audio path, ending in the tap that writes its events to `tap_file`
// (escaped for the graph).
// Nothing is played here, so the detector needs no copy of the audio: as
// the only path it is drained to the end of the window.
std::string scan_filter_graph(const std::string& label, bool stereo, const std::string& tap_file);

// The scan instance's options for its detector graph `af`.
MpvOptions scan_options(const ScanJob& job, const std::string& af, const ScanWindow& window);

using SpanPair = std::pair<double, double>;

// [start, end] from an array whose first two elements are numbers.
std::optional<SpanPair> read_span_pair(const nlohmann::json& value);

// The speech spans found, in order. Waits for a free scan slot first.
ErrorOr<std::vector<SpanPair>> scan_speech_task(const ScanJob& job);

}  // namespace vorla::player
