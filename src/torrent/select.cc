#include "torrent/select.h"

#include <locale.h>
#include <wctype.h>

#include <algorithm>

#include "base/text.h"

namespace vorla::torrent {
namespace {

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// The C.UTF-8 locale's case table, independent of the process locale.
locale_t utf8_locale() {
  static locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return loc;
}

}  // namespace

std::string unicode_lower(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  locale_t loc = utf8_locale();
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t len;
    char32_t c = decode_utf8_at(text, pos, len);
    pos += len;
    if (c < 0x80) {
      out.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c));
    } else {
      append_utf8(out, loc ? static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), loc)) : c);
    }
  }
  return out;
}

bool is_video_extension(std::string_view ext) {
  return std::find(VIDEO_EXTENSIONS.begin(), VIDEO_EXTENSIONS.end(), ext) != VIDEO_EXTENSIONS.end();
}

bool has_video_extension(std::string_view name, bool video_only) {
  if (!video_only) return true;
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  return is_video_extension(unicode_lower(name.substr(dot + 1)));
}

std::size_t largest_file(const std::vector<FileCandidate>& files, std::size_t start, bool video_only) {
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
  if (name_hint && !name_hint->empty()) {
    std::string hint = unicode_lower(*name_hint);
    for (std::size_t i = 0; i < files.size(); ++i)
      if (!files[i].pad && unicode_lower(files[i].name).ends_with(hint)) return i;
  }
  for (std::size_t i = 0; i < files.size(); ++i)
    if (!files[i].pad && has_video_extension(files[i].name, true)) return largest_file(files, i, true);
  std::size_t first = 0;
  while (first + 1 < files.size() && files[first].pad) ++first;
  return largest_file(files, first, false);
}

}  // namespace vorla::torrent
