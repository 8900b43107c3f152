// Choosing the file of a torrent that the player is to play.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace vorla::torrent {

// One file of a torrent, in the torrent's file order (position = index).
struct FileCandidate {
  std::string name;  // path within the torrent
  std::uint64_t len = 0;
  // Alignment padding inserted by the torrent's creator; never chosen by a
  // rule, only by an explicit index.
  bool pad = false;
};

inline constexpr std::array<std::string_view, 13> VIDEO_EXTENSIONS = {
    "mkv", "mp4", "m4v", "avi", "mov", "webm", "ts", "m2ts", "wmv", "flv", "mpg", "mpeg", "ogv"};

// `ext` already lower-cased.
bool is_video_extension(std::string_view ext);

// True when `video_only` is off; else whether the lower-cased text after the
// last "." is a video extension (false without a ".").
bool has_video_extension(std::string_view name, bool video_only);

// The largest file from `start` on (a later file wins a tie), restricted to
// video files when `video_only` is set.
std::size_t largest_file(const std::vector<FileCandidate>& files, std::size_t start, bool video_only);

// "file index {index} out of range ({count} files)"
std::string file_index_error(std::uint64_t index, std::size_t count);

// An explicit index, else the first file whose name ends with the name hint
// (case-insensitive), else the largest video file, else the largest file.
ErrorOr<std::uint64_t> select_file(const std::vector<FileCandidate>& files, std::optional<std::uint64_t> index,
                                   const std::optional<std::string>& name_hint);

// Full Unicode lower case of UTF-8 text (special and context-dependent
// mappings included, no language rules).
std::string unicode_lower(std::string_view text);

}  // namespace vorla::torrent
