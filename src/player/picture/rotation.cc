/*
 * Keeps one labelled rotation filter in libmpv's chain in step with the video track. on_hook calls
 * follow, which reads the track list, reduces the rotation to a quarter turn and swaps the filter
 * if it differs from the recorded one. Only then is libmpv told to go on, so the filter is in
 * place before decoding starts.
 */
#include "player/picture/rotation.h"

#include <dlfcn.h>

#include <cmath>

#include "base/log.h"
#include "player/mpv/mpv.h"
#include "player/mpv/strf.h"

namespace vorla::player {

int quarter_turn(double degrees) {
  if (!std::isfinite(degrees)) return 0;
  // 450 gives 5 turns, then 1, so 90; -90 gives -1, then 3, so 270.
  double turns = std::fmod(std::round(degrees / 90.0), 4.0);
  if (turns < 0) turns += 4.0;
  return int(turns) * 90;
}

std::optional<std::string> rotation_filter(int degrees) {
  switch (quarter_turn(degrees)) {
    case 90: return strf("{}:lavfi=[transpose=clock]", kRotationLabel);
    case 180: return strf("{}:lavfi=[hflip,vflip]", kRotationLabel);
    case 270: return strf("{}:lavfi=[transpose=cclock]", kRotationLabel);
    default: return std::nullopt;
  }
}

int track_list_rotation(const nlohmann::json& track_list) {
  if (!track_list.is_array()) return 0;
  const nlohmann::json* first = nullptr;
  const nlohmann::json* flagged = nullptr;
  const nlohmann::json* selected = nullptr;
  for (const auto& t : track_list) {
    if (!t.is_object() || t.value("type", "") != "video") continue;
    if (!first) first = &t;
    if (!flagged && t.value("default", false)) flagged = &t;
    if (!selected && t.value("selected", false)) selected = &t;
  }
  const nlohmann::json* track = selected ? selected : flagged ? flagged : first;
  if (!track) return 0;
  auto it = track->find("demux-rotation");
  if (it == track->end() || !it->is_number()) return 0;
  return quarter_turn(it->get<double>());
}

std::pair<double, double> rotated_size(double w, double h, int degrees) {
  int q = quarter_turn(degrees);
  if (q == 90 || q == 270) return {h, w};
  return {w, h};
}

std::optional<MpvHookApi> mpv_hook_api(const MpvHandle& mpv) {
  void* lib = mpv.api().library;
  if (!lib) return std::nullopt;
  MpvHookApi hooks;
  hooks.add = reinterpret_cast<decltype(hooks.add)>(dlsym(lib, "mpv_hook_add"));
  hooks.resume = reinterpret_cast<decltype(hooks.resume)>(dlsym(lib, "mpv_hook_continue"));
  if (!hooks.add || !hooks.resume) return std::nullopt;
  return hooks;
}

void SourceRotation::watch(const MpvHandle& mpv) {
  auto hooks = mpv_hook_api(mpv);
  // `hooks_` is kept only if registration succeeded, since hooked() reports from it.
  if (hooks && hooks->add(mpv.raw(), 0, kRotationHook, 0) >= 0) {
    std::lock_guard lock(mutex_);
    hooks_ = hooks;
  }
}

void SourceRotation::follow(const MpvHandle& mpv) {
  int wanted = 0;
  // A missing or unreadable list counts as no rotation, which removes an installed filter.
  if (auto text = mpv.get_property("track-list")) {
    auto list = nlohmann::json::parse(*text, nullptr, false);
    if (!list.is_discarded()) wanted = track_list_rotation(list);
  }
  // Held through the commands, so two threads cannot both insert a filter.
  std::lock_guard lock(mutex_);
  if (wanted == installed_) return;
  if (installed_ != 0) (void)mpv.command({"vf", "remove", kRotationLabel});
  // Recorded before the insertion, so after a failure the next call tries again.
  installed_ = 0;
  auto filter = rotation_filter(wanted);
  if (!filter) return;
  if (auto r = mpv.command({"vf", "pre", *filter}); !r) {
    write_log_line(strf("rotation: {} degrees: {}", wanted, r.error()));
    return;
  }
  installed_ = wanted;
}

void SourceRotation::on_hook(const MpvHandle& mpv, const std::string& name, std::uint64_t id) {
  if (name == kRotationHook) follow(mpv);
  std::optional<MpvHookApi> hooks;
  {
    // Copied out so that libmpv is called without the lock.
    std::lock_guard lock(mutex_);
    hooks = hooks_;
  }
  // libmpv waits until each hook event is continued, so the functions are looked up again if
  // watch() stored none.
  if (!hooks) hooks = mpv_hook_api(mpv);
  if (hooks) (void)hooks->resume(mpv.raw(), id);
}

int SourceRotation::installed() const {
  std::lock_guard lock(mutex_);
  return installed_;
}

bool SourceRotation::hooked() const {
  std::lock_guard lock(mutex_);
  return hooks_.has_value();
}

}  // namespace vorla::player
