/*
 * Turns the chosen effects into libmpv settings (scaler, deband and timing properties and a list
 * of user shaders) while holding the shared picture's lock. A change of effects first rolls back
 * the earlier set from what PictureState recorded, then applies the new one and records its steps
 * for the next rollback. The video filter comes last, through apply_video_filter.
 */
#include "player/picture/enhance.h"

#include <ranges>
#include <vector>

#include "base/log.h"
#include "base/text.h"
#include "player/mpv/mpv.h"
#include "player/mpv/strf.h"
#include "player/picture/picture.h"
#include "player/picture/shaders/enhance_shaders.h"
#include "player/picture/shaders/shader_file.h"

namespace vorla::player {

ErrorOr<void> set_and_remember(PictureState& picture, const MpvHandle& mpv, std::string_view name,
                               std::string_view value) {
  std::string previous = mpv.get_property(name).value_or("");
  TRY(mpv.set_property(name, value));
  // Reached only when the set worked, as TRY returns early, so a property that failed to change is
  // not put on the list.
  picture.saved.emplace_back(std::string(name), std::move(previous));
  return {};
}

std::string path_list_item(std::string_view path) {
  std::string out;
  for (char c : path) {
    if (c == ':') out += '\\';
    out += c;
  }
  return out;
}

namespace {

// Puts libmpv back as it was before the last call; failures are ignored.
void undo(PictureState& picture, const MpvHandle& mpv) {
  // Newest first, so a property saved twice ends with its oldest value.
  for (const auto& [name, value] : std::views::reverse(picture.saved)) (void)mpv.set_property(name, value);
  picture.saved.clear();
  // "remove" takes its value as the item itself, unescaped: the path as the
  // list holds it.
  for (const auto& path : picture.shaders) (void)mpv.command({"change-list", "glsl-shaders", "remove", path});
  picture.shaders.clear();
  if (picture.vf) {
    picture.vf.reset();
    (void)mpv.command({"vf", "remove", "@vlvpp"});
  }
}

}  // namespace

ErrorOr<void> apply_enhancements(SharedPicture& shared, const MpvHandle& mpv, const Effects& effects) {
  std::lock_guard lock(shared.mutex);
  PictureState& picture = shared.state;
  // An unchanged choice returns before undo and sends nothing to libmpv.
  if (effects == picture.effects) return {};
  undo(picture, mpv);
  picture.effects = effects;
  write_log_line(strf("player: enhancements {}", effects_text(effects)));

  std::vector<shaders::ShaderText> wanted;
  if (effects.sharpen) {
    TRY(set_and_remember(picture, mpv, "scale", "ewa_lanczossharp"));
    TRY(set_and_remember(picture, mpv, "cscale", "ewa_lanczossharp"));
    wanted.push_back(shaders::sharpen_shader());
  }
  if (effects.deband) TRY(set_and_remember(picture, mpv, "deband", "yes"));
  if (effects.fluid) {
    TRY(set_and_remember(picture, mpv, "video-sync", "display-resample"));
    TRY(set_and_remember(picture, mpv, "interpolation", "yes"));
    TRY(set_and_remember(picture, mpv, "tscale", "oversample"));
  }
  if (effects.anime) wanted.push_back(shaders::line_art_shader());

  std::vector<std::string> paths;
  for (const auto& shader : wanted) {
    // The files are all written before the list is touched, so a failed write adds no shader to
    // libmpv.
    auto path = TRY(shaders::write_shader_file(shader.name, shader.text));
    paths.push_back(utf8_lossy(path.string()));
  }
  // Prepended last first, so the list starts with them in list order.
  for (const auto& path : std::views::reverse(paths)) {
    // With sharpen and anime both on, line art goes in first and sharpen is then put before it:
    // the list reads sharpen, line art.
    TRY(mpv.command({"change-list", "glsl-shaders", "pre", path_list_item(path)}));
    picture.shaders.push_back(path);
  }
  return apply_video_filter(picture, mpv);
}

}  // namespace vorla::player
