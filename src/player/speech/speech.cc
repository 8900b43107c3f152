#include "player/speech/speech.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdlib>
#include "player/mpv/strf.h"
#include <vector>

#include "base/log.h"
#include "base/text.h"

namespace vorla::player {
namespace {

struct ScanEntry {
  std::string label;
  std::weak_ptr<LineQueue> lines;
};

std::mutex& registry_mutex() {
  static std::mutex m;
  return m;
}
std::vector<ScanEntry>& registry() {
  static std::vector<ScanEntry> entries;
  return entries;
}

// `label` occurs in `text` not followed by a further digit.
bool contains_whole_label(std::string_view text, std::string_view label) {
  for (std::size_t pos = text.find(label); pos != std::string_view::npos; pos = text.find(label, pos + 1)) {
    std::size_t end = pos + label.size();
    if (end >= text.size() || !(text[end] >= '0' && text[end] <= '9')) return true;
  }
  return false;
}

double round_ms(double v) { return std::round(v * 1000.0) / 1000.0; }

nlohmann::json bound(double v) {
  double r = round_ms(v);
  return std::isfinite(r) ? nlohmann::json(r) : nlohmann::json(nullptr);
}

}  // namespace

bool speech_enabled() {
  const char* v = std::getenv("VORLA_SPEECH");
  return !(v && std::string_view(v) == "0");
}

// The stereo chain keeps the dialogue centre that dialoguenhance extracts
// from a stereo downmix: what lies in both channels alike. Wide ambience
// and music differ between the channels and drop out, so speech under
// them still stands above the threshold. channelsplit takes the centre out
// of dialoguenhance's three channels sample for sample as pan=mono|c0=FC
// would, without pan's warning about unused channels at every graph build
// (every load and seek).
std::string speech_chain(std::string_view label, bool stereo, std::string_view tap_file) {
  std::string chain =
      stereo ? strf("aformat=channel_layouts=stereo,dialoguenhance=original=0:enhance=1,"
                    "channelsplit=channel_layout=3.0:channels=FC,highpass=f=250,lowpass=f=3200,"
                    "silencedetect@{}=n=-34dB:d=0.25",
                    label)
             : strf("pan=mono|c0=FC,highpass=f=250,lowpass=f=3200,silencedetect@{}=n=-26dB:d=0.25", label);
  if (!tap_file.empty()) chain += strf(",ametadata=mode=print:direct=1:file={}", tap_file);
  return chain;
}

// The detector branch must keep pace with playback. FFmpeg 5.1's
// dialoguenhance takes a fixed 512 samples per run and runs only when a
// frame reaches it or its output is asked for: at the end of a branch that
// nothing asks (a sink), it analyses 512 samples of every 1024-sample frame
// and queues the rest without end. So the branch rejoins the output:
// astreamselect passes on the playback branch's frames untouched, and to
// do so it takes the detector branch up to the same position, asking it
// for more as needed. The branch is turned into the playback's format
// (aresample) so that the two meet without the playback being converted to
// the detector's mono, and padded so that its end, which comes early
// (dialoguenhance drops a last partial block), cannot cut the playback
// short. The padding is bounded: when a stream fails before its first
// frame, astreamselect keeps taking the branch until the branch ends.
std::string speech_filter_graph(std::string_view label, bool stereo, std::string_view tap_file) {
  std::string graph = strf(
      "asplit[vlmain][vlvad];[vlvad]{},aresample,apad=pad_len=4096[vlseen];"
      "[vlmain][vlseen]astreamselect=inputs=2:map=0",
      speech_chain(label, stereo, tap_file));
  return strf("@vlvad:lavfi=graph=%{}%{}", graph.size(), graph);
}

std::string next_scan_label() {
  static std::atomic<std::uint32_t> counter{0};
  return strf("vlscan{}", counter.fetch_add(1));
}

int route_silence_line(std::string_view text) {
  std::size_t at = text.find("silence_");
  if (at == std::string_view::npos) return 2;
  std::string_view head = text.substr(0, at);
  if (head.find(kLiveLabel) != std::string_view::npos) return 1;
  std::lock_guard lock(registry_mutex());
  for (const auto& entry : registry()) {
    if (contains_whole_label(head, entry.label)) {
      if (auto lines = entry.lines.lock()) lines->push(std::string(text));
      break;
    }
  }
  return 0;
}

std::optional<double> parse_silence_value(std::string_view text, std::string_view key) {
  std::size_t at = text.find(key);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = text.substr(at + key.size());
  std::size_t i = 0;
  auto separator = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v' || c == '|'; };
  while (i < rest.size() && separator(rest[i])) ++i;
  std::size_t j = i;
  while (j < rest.size() && !separator(rest[j])) ++j;
  if (i == j) return std::nullopt;
  return parse_f64(rest.substr(i, j - i));
}

void LiveSpeech::on_log_line(std::string_view text, nlohmann::json& pending) {
  if (auto end_of_silence = parse_silence_value(text, "silence_end:")) {
    start = end_of_silence;
    return;
  }
  auto end = parse_silence_value(text, "silence_start:");
  if (!end) return;
  auto begun = std::exchange(start, std::nullopt);
  if (!begun) return;
  if (!(*end > *begun + 0.1)) return;
  if (!pending.is_object()) return;
  if (!pending.contains("speech")) pending["speech"] = nlohmann::json::array();
  auto& list = pending["speech"];
  if (!list.is_array()) return;
  list.push_back(nlohmann::json::array({bound(*begun), bound(*end)}));
  ++spans;
  if (spans == 1 || spans % 100 == 0) {
    write_log_line(strf("speech: {} spans so far (last {}-{} s)", spans, fixed_f64(*begun, 1), fixed_f64(*end, 1)));
  }
}

void LineQueue::push(std::string line) {
  {
    std::lock_guard lock(mutex_);
    lines_.push_back(std::move(line));
  }
  cv_.notify_one();
}

std::optional<std::string> LineQueue::pop(int timeout_ms) {
  std::unique_lock lock(mutex_);
  if (!cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return !lines_.empty(); })) return std::nullopt;
  std::string line = std::move(lines_.front());
  lines_.pop_front();
  return line;
}

ScanRegistration::ScanRegistration(std::string label, std::shared_ptr<LineQueue> lines)
    : label_(std::move(label)), lines_(std::move(lines)) {
  std::lock_guard lock(registry_mutex());
  registry().push_back({label_, lines_});
}

ScanRegistration::~ScanRegistration() {
  std::lock_guard lock(registry_mutex());
  auto& entries = registry();
  for (auto it = entries.begin(); it != entries.end(); ++it) {
    if (it->label == label_) {
      entries.erase(it);
      break;
    }
  }
}

}  // namespace vorla::player
