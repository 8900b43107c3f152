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
#include <vector>

#include "base/error.h"

namespace vorla::player {

class DetectorTap {
 public:
  // A fresh, empty file for the detector labelled `label`, in a private
  // folder of this process. Fails when the temporary folder's path holds
  // characters that a filter graph would need escaped.
  static ErrorOr<std::unique_ptr<DetectorTap>> create(std::string label);
  ~DetectorTap();
  DetectorTap(const DetectorTap&) = delete;
  DetectorTap& operator=(const DetectorTap&) = delete;

  const std::string& label() const { return label_; }
  const std::string& path() const { return path_; }

  // The events written since the last call, each as a detector line
  // "silencedetect@{label}: silence_start: X" or
  // "silencedetect@{label}: silence_end: Y | silence_duration: D".
  // A rebuilt graph truncates the file; reading then starts over.
  std::vector<std::string> poll();

 private:
  struct Key {};

 public:
  DetectorTap(Key, std::string label, std::string path) : label_(std::move(label)), path_(std::move(path)) {}

 private:
  std::string label_;
  std::string path_;
  std::uint64_t offset_ = 0;
  std::string partial_;                // an unfinished last line
  std::optional<std::string> end_;     // a silence end waiting for its duration
};

// Turns one ametadata line into a detector line, or "" for other lines.
// Exposed for tests.
std::string detector_line_from_metadata(const std::string& label, const std::string& line,
                                        std::optional<std::string>& pending_end);

}  // namespace vorla::player
