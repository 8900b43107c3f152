/*
 * Turns a crop geometry into a labelled libmpv filter. crop_filter parses the text strictly and
 * builds the filter string; set_crop removes the filter now under that label and adds the new one,
 * if there is one.
 */
#include "player/picture/framing.h"

#include <charconv>
#include "player/mpv/strf.h"

#include "base/text.h"
#include "player/mpv/mpv.h"

namespace vorla::player {
namespace {

// Reads an unsigned decimal at text[pos], advancing pos.
std::optional<unsigned> read_uint(std::string_view text, std::size_t& pos) {
  unsigned v = 0;
  auto r = std::from_chars(text.data() + pos, text.data() + text.size(), v);
  // A sign, a missing digit or a number too large for unsigned gives none, and pos stays where it
  // was.
  if (r.ec != std::errc() || r.ptr == text.data() + pos) return std::nullopt;
  pos = static_cast<std::size_t>(r.ptr - text.data());
  return v;
}

}  // namespace

ErrorOr<std::optional<std::string>> crop_filter(std::string_view crop) {
  auto bad = [&] { return fail(strf("video-crop: invalid crop {}", cut_with_ellipsis(crop))); };
  if (crop.empty()) return std::optional<std::string>();
  std::size_t pos = 0;
  auto w = read_uint(crop, pos);
  if (!w || pos >= crop.size() || crop[pos] != 'x') return bad();
  ++pos;
  auto h = read_uint(crop, pos);
  if (!h) return bad();
  std::optional<unsigned> x, y;
  if (pos < crop.size()) {
    if (crop[pos] != '+') return bad();
    ++pos;
    x = read_uint(crop, pos);
    if (!x || pos >= crop.size() || crop[pos] != '+') return bad();
    ++pos;
    y = read_uint(crop, pos);
    if (!y || pos != crop.size()) return bad();
  }
  // Checked only after the whole text has parsed, so "0x0+5" still fails; one side at zero is
  // enough for "no crop".
  if (*w == 0 || *h == 0) return std::optional<std::string>();
  std::string opts = strf("@vlcrop:lavfi-crop=w={}:h={}", *w, *h);
  // "1920x800+0+140" ends as "@vlcrop:lavfi-crop=w=1920:h=800:x=0:y=140".
  if (x) opts += strf(":x={}:y={}", *x, *y);
  return std::optional<std::string>(opts);
}

ErrorOr<void> set_crop(const MpvHandle& mpv, std::string_view crop) {
  // Parsed before the old filter goes, so an invalid geometry leaves the present crop in place.
  auto filter = TRY(crop_filter(crop));
  // Absent when no crop was set before; that is not a failure.
  (void)mpv.command({"vf", "remove", "@vlcrop"});
  if (!filter) return {};
  return mpv.command({"vf", "add", *filter});
}

}  // namespace vorla::player
