/*
 * Finds a MIME type by file extension in one fixed table, ignoring ASCII letter case. Both lookups
 * by name cut the text after the last dot and hand it to mime_for_extension; they differ in how
 * they treat a name with no dot or only a leading one.
 */
#include "torrent/mime.h"

#include <algorithm>
#include <array>
#include <utility>

#include "base/text.h"

namespace vorla::torrent {
namespace {

// Sorted by extension for binary search.
constexpr std::array<std::pair<std::string_view, std::string_view>, 44> kTypes = {{
    {"3gp", "video/3gpp"},
    {"aac", "audio/aac"},
    {"ac3", "audio/ac3"},
    {"ass", "text/x-ssa"},
    {"avi", "video/x-msvideo"},
    {"bmp", "image/bmp"},
    {"flac", "audio/flac"},
    {"flv", "video/x-flv"},
    {"gif", "image/gif"},
    {"htm", "text/html"},
    {"html", "text/html"},
    {"jpeg", "image/jpeg"},
    {"jpg", "image/jpeg"},
    {"json", "application/json"},
    {"m2ts", "video/vnd.dlna.mpeg-tts"},
    {"m3u", "audio/x-mpegurl"},
    {"m4a", "audio/mp4"},
    {"m4v", "video/x-m4v"},
    {"mka", "audio/x-matroska"},
    {"mkv", "video/x-matroska"},
    {"mov", "video/quicktime"},
    {"mp3", "audio/mpeg"},
    {"mp4", "video/mp4"},
    {"mpeg", "video/mpeg"},
    {"mpg", "video/mpeg"},
    {"nfo", "text/plain"},
    {"oga", "audio/ogg"},
    {"ogg", "audio/ogg"},
    {"ogv", "video/ogg"},
    {"opus", "audio/ogg"},
    {"pdf", "application/pdf"},
    {"png", "image/png"},
    {"srt", "application/x-subrip"},
    {"ssa", "text/x-ssa"},
    {"ts", "video/vnd.dlna.mpeg-tts"},
    {"txt", "text/plain"},
    {"vtt", "text/vtt"},
    {"wav", "audio/wav"},
    {"webm", "video/webm"},
    {"webp", "image/webp"},
    {"wma", "audio/x-ms-wma"},
    {"wmv", "video/x-ms-wmv"},
    {"xml", "text/xml"},
    {"zip", "application/zip"},
}};

// The binary search misses rows that are out of order, so such a table does not compile. Unfilled
// rows at the end would be empty strings and fail here too, so the array's size must match its
// rows.
static_assert(std::is_sorted(kTypes.begin(), kTypes.end()));

}  // namespace

std::optional<std::string_view> mime_for_extension(std::string_view ext) {
  if (ext.empty()) return std::nullopt;
  std::string lower = ascii_lower(ext);
  auto it = std::lower_bound(kTypes.begin(), kTypes.end(), std::string_view(lower),
                             [](const auto& row, std::string_view key) { return row.first < key; });
  // lower_bound gives the first row not below the key, which need not match: "mp5" lands on
  // "mpeg".
  if (it == kTypes.end() || it->first != lower) return std::nullopt;
  return it->second;
}

std::optional<std::string> mime_for_file_name(std::string_view file_name) {
  std::size_t dot = file_name.rfind('.');
  // A leading dot marks a hidden file, not an extension: ".mp4" has no type here. "a.tar.zip" is
  // read as "zip", and a trailing dot leaves an empty extension, which has none.
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  auto type = mime_for_extension(file_name.substr(dot + 1));
  if (!type) return std::nullopt;
  return std::string(*type);
}

std::optional<std::string_view> content_type_for_name(std::string_view name) {
  std::size_t dot = name.rfind('.');
  // A name without a dot is itself taken as the extension, so "mp4", ".mp4" and "a.mp4" all give
  // "video/mp4". The view returned points into the static table and outlives `name`.
  return mime_for_extension(dot == std::string_view::npos ? name : name.substr(dot + 1));
}

}  // namespace vorla::torrent
