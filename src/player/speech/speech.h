// player/speech: speech detection, live during playback and as scans of a
// window of a source by a headless instance of their own. Uses: mpv/,
// base.
//
// Speech spans from FFmpeg's silencedetect run inside libmpv: the filter
// graph, the routing of detector lines to their consumer (the live
// detector or a scan), and the span rules. Speech is what lies between the
// end of one silence and the start of the next.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace vorla::player {

inline constexpr const char* kLiveLabel = "vllive";

// False only when VORLA_SPEECH is exactly "0"; read on every call.
bool speech_enabled();

// The detector chain with its silencedetect labelled `label`; stereo is
// the case of fewer than five channels (the dialogue centre of a stereo
// downmix), otherwise the front-centre channel. When `tap_file` is
// given (already escaped for a filter graph), an ametadata printer right
// after the detector writes each event to that file (how detector output
// reaches its consumer on this FFmpeg).
std::string speech_chain(std::string_view label, bool stereo, std::string_view tap_file = {});
// The af value "@vlvad:lavfi=graph=%{len}%{graph}": a graph that passes
// the audio on unchanged while the chain analyses a copy of it in step.
std::string speech_filter_graph(std::string_view label, bool stereo, std::string_view tap_file = {});

// "vlscan{n}" from a process-wide counter that only grows.
std::string next_scan_label();

// 2: not a detector line; 1: a line of the live detector; 0: a detector
// line handed to a running scan (or claimed by no one).
int route_silence_line(std::string_view text);

// The first decimal after `key`, split at white space and "|".
std::optional<double> parse_silence_value(std::string_view text, std::string_view key);

// Span bookkeeping of one detector.
struct LiveSpeech {
  std::optional<double> start;
  std::uint64_t spans = 0;
  // Applies one detector line; a finished span is appended to
  // pending["speech"] as [start, end] rounded to milliseconds.
  void on_log_line(std::string_view text, nlohmann::json& pending);
};

// Lines waiting for one scan: the sending side lives in the registry, the
// receiving side with the scan.
class LineQueue {
 public:
  void push(std::string line);
  // Waits up to `timeout_ms` for a line (none on time-out).
  std::optional<std::string> pop(int timeout_ms);

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::string> lines_;
};

// Registers a running scan under its label for the lifetime of the object.
class ScanRegistration {
 public:
  ScanRegistration(std::string label, std::shared_ptr<LineQueue> lines);
  ~ScanRegistration();
  ScanRegistration(const ScanRegistration&) = delete;
  ScanRegistration& operator=(const ScanRegistration&) = delete;

 private:
  std::string label_;
  std::shared_ptr<LineQueue> lines_;
};

}  // namespace vorla::player
