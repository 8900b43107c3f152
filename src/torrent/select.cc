/*
 * Picks which file of a torrent to play and returns its index. select_file tries its rules in
 * order and leaves comparing sizes to largest_file, handing it the first acceptable position as
 * the start. Names and hints go through unicode_lower before they are compared, so letter case
 * does not matter.
 */
#include "torrent/select.h"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/stringpiece.h>

#include <algorithm>

#include "base/text.h"

namespace vorla::torrent {

std::string unicode_lower(std::string_view text) {
  // ICU's full case mapping in the root locale: the special mappings that
  // change the length (U+0130 becomes "i" followed by U+0307) and the final
  // sigma (a capital sigma that ends a word becomes U+03C2).
  std::string out;
  out.reserve(text.size());
  icu::StringByteSink<std::string> sink(&out, static_cast<int32_t>(text.size()));
  UErrorCode status = U_ZERO_ERROR;
  icu::CaseMap::utf8ToLower("", 0, icu::StringPiece(text.data(), static_cast<int32_t>(text.size())), sink, nullptr,
                            status);
  // The sink may have written part of the text by now; the fallback starts again from the input.
  if (U_FAILURE(status)) return ascii_lower(text);
  return out;
}

bool is_video_extension(std::string_view ext) {
  return std::find(VIDEO_EXTENSIONS.begin(), VIDEO_EXTENSIONS.end(), ext) != VIDEO_EXTENSIONS.end();
}

bool has_video_extension(std::string_view name, bool video_only) {
  if (!video_only) return true;
  // The name is a path, so the dot may sit in a folder: "Show.S01/readme" gives "s01/readme",
  // which is no video extension.
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  return is_video_extension(unicode_lower(name.substr(dot + 1)));
}

std::size_t largest_file(const std::vector<FileCandidate>& files, std::size_t start, bool video_only) {
  // The start is taken unchecked, so the caller must pass a valid index of an acceptable file.
  // Lengths 5, 9, 9 from 0 give 2.
  std::size_t best = start;
  for (std::size_t i = start + 1; i < files.size(); ++i) {
    if (files[i].pad || !has_video_extension(files[i].name, video_only)) continue;
    if (files[i].len >= files[best].len) best = i;
  }
  return best;
}

std::string file_index_error(std::uint64_t index, std::size_t count) {
  return "file index " + std::to_string(index) + " out of range (" + std::to_string(count) + " files)";
}

ErrorOr<std::uint64_t> select_file(const std::vector<FileCandidate>& files, std::optional<std::uint64_t> index,
                                   const std::optional<std::string>& name_hint) {
  if (files.empty()) return fail("torrent has no files");
  if (index) {
    if (*index < files.size()) return *index;
    return fail(file_index_error(*index, files.size()));
  }
  // Every name ends with an empty hint, which would select the first unpadded file.
  if (name_hint && !name_hint->empty()) {
    std::string hint = unicode_lower(*name_hint);
    for (std::size_t i = 0; i < files.size(); ++i)
      if (!files[i].pad && unicode_lower(files[i].name).ends_with(hint)) return i;
  }
  for (std::size_t i = 0; i < files.size(); ++i)
    if (!files[i].pad && has_video_extension(files[i].name, true)) return largest_file(files, i, true);
  // Stops at the last index even if that is padding, so the start stays in range: three padding
  // files give 2.
  std::size_t first = 0;
  while (first + 1 < files.size() && files[first].pad) ++first;
  return largest_file(files, first, false);
}

}  // namespace vorla::torrent
