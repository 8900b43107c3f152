// Carries one silence detector's events out of a libmpv filter graph.
// FFmpeg's log lines here do not name the filter instance they come from,
// so each detector gets its own file, written live by an ametadata filter
// placed right after it, and its consumer reads that file incrementally.
// Used by the live detector of the playing instance and by speech scans.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace vorla::player {

class SpeechFolder;

class DetectorTap {
 public:
  // A fresh, empty file for the detector labelled `label`, in a private
  // folder of this process under the temporary folder; the folder goes
  // with the last tap in it.
  static ErrorOr<std::unique_ptr<DetectorTap>> create(std::string label);
  ~DetectorTap();
  DetectorTap(const DetectorTap&) = delete;
  DetectorTap& operator=(const DetectorTap&) = delete;

  const std::string& label() const { return label_; }
  // The file's path as it is, and escaped for a filter graph's option.
  const std::string& path() const { return path_; }
  std::string graph_path() const;

  // The events written since the last call, each as a detector line
  // "silencedetect@{label}: silence_start: X" or
  // "silencedetect@{label}: silence_end: Y | silence_duration: D".
  // A rebuilt graph truncates the file; reading then starts over.
  std::vector<std::string> poll();

 private:
  struct Key {};

 public:
  DetectorTap(Key, std::shared_ptr<SpeechFolder> folder, std::string label, std::string path);

 private:
  // Gives back to the file system what has been read.
  void release_read();

  std::shared_ptr<SpeechFolder> folder_;  // outlives the file
  std::string label_;
  std::string path_;
  std::uint64_t offset_ = 0;
  std::uint64_t released_ = 0;         // bytes at the start given back
  std::string partial_;                // an unfinished last line
  std::optional<std::string> end_;     // a silence end waiting for its duration
};

// `path` as the value of a filter's option inside a filter graph: escaped
// for the option, then for the graph.
std::string filter_graph_path(std::string_view path);

// Turns one ametadata line into a detector line, or "" for other lines.
// Exposed for tests.
std::string detector_line_from_metadata(const std::string& label, const std::string& line,
                                        std::optional<std::string>& pending_end);

}  // namespace vorla::player
