/*
 * Works out the options of a hardware video filter from the enhancement switches and the sizes of
 * video and display. apply_picture_preset locks the shared picture state, then apply_video_filter
 * reads the sizes from libmpv. super_res_factor turns these into a scale, and video_filter_text
 * joins it with the HDR switch into one option string.
 */
#include "player/picture/picture.h"

#include <cmath>
#include "player/mpv/strf.h"

#include "base/log.h"
#include "base/text.h"
#include "player/mpv/mpv.h"

namespace vorla::player {
namespace {

std::optional<double> positive(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  auto v = parse_f64(*text);
  if (!v || !(*v > 0)) return std::nullopt;
  return v;
}

}  // namespace

std::optional<double> super_res_factor(std::optional<double> vw, std::optional<double> vh, std::optional<double> dw,
                                       std::optional<double> dh) {
  auto ok = [](std::optional<double> v) { return v && *v > 0; };
  if (!ok(vw) || !ok(vh) || !ok(dw) || !ok(dh)) return std::nullopt;
  double a = *dw / *vw, b = *dh / *vh;
  // The smaller ratio keeps the whole picture on the display: 1920x800 on 2560x1440 gives 1.33 and
  // 1.8, so 1.33. An infinite width on both sides makes the first ratio NaN, and the second then
  // decides.
  double f = std::isnan(a) ? b : std::min(a, b);
  f = std::min(std::max(f, 1.0), 4.0);
  return std::round(f * 100.0) / 100.0;
}

std::optional<std::string> video_filter_text(const Effects& effects, std::optional<double> factor) {
  std::vector<std::string> options;
  // The factor comes rounded to two decimals, so 1.06 is the smallest that scales; 1.05 is left
  // out.
  if (effects.super_res && factor && *factor > 1.05) options.push_back(strf("scaling-mode=nvidia:scale={}", plain_f64(*factor)));
  if (effects.hdr) options.push_back("nvidia-true-hdr");
  if (options.empty()) return std::nullopt;
  std::string text = "d3d11vpp=";
  for (std::size_t i = 0; i < options.size(); ++i) text += (i ? ":" : "") + options[i];
  return text;
}

ErrorOr<void> apply_video_filter(PictureState& picture, const MpvHandle& mpv) {
  std::optional<double> factor;
  if (picture.effects.super_res) {
    auto dw = positive(mpv.get_property("display-width"));
    // Width and height fall back separately, so one may come from the display and the other from
    // the OSD.
    if (!dw) dw = positive(mpv.get_property("osd-width"));
    auto dh = positive(mpv.get_property("display-height"));
    if (!dh) dh = positive(mpv.get_property("osd-height"));
    factor = super_res_factor(positive(mpv.get_property("video-params/w")), positive(mpv.get_property("video-params/h")),
                              dw, dh);
  }
  // The filter exists only on Windows; here the computed text is the end of
  // it, and nothing is installed or recorded.
  (void)video_filter_text(picture.effects, factor);
  return {};
}

void apply_picture_preset(SharedPicture& picture, const MpvHandle& mpv) {
  std::lock_guard lock(picture.mutex);
  if (auto r = apply_video_filter(picture.state, mpv); !r) write_log_line(strf("player: picture preset: {}", r.error()));
}

}  // namespace vorla::player
