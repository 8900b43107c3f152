#include "player/player.h"

#include <cstdlib>
#include "player/mpv/strf.h"

#include "base/folders.h"
#include "base/log.h"
#include "base/text.h"
#include "platform/video_surface.h"
#include "player/ambient/ambient.h"
#include "player/events/state_record.h"
#include "player/host.h"
#include "player/instance.h"
#include "player/instance_rule.h"
#include "player/picture/framing.h"
#include "player/thumbs/thumbs.h"

namespace vorla::player {

Player::Player()
    : surface(std::make_shared<SurfaceSlot>()), pending_subtitles(std::make_shared<PendingSubtitles>()) {}

Player::~Player() = default;

ErrorOr<void> Player::play() {
  return with_instance(*this, [](PlayerInstance& inst) -> ErrorOr<void> {
    bool rewind = inst.mpv->get_property("eof-reached") == "yes" && !inst.seek_since_end;
    if (rewind) TRY(inst.mpv->command({"seek", "0", "absolute"}));
    inst.seek_since_end = false;
    return inst.mpv->set_property("pause", "no");
  });
}

ErrorOr<void> Player::pause() {
  return with_instance(*this, [](PlayerInstance& inst) { return inst.mpv->set_property("pause", "yes"); });
}

ErrorOr<void> Player::stop() {
  return with_instance(*this, [](PlayerInstance& inst) { return inst.mpv->command({"stop"}); });
}

ErrorOr<void> Player::seek(double seconds, const std::optional<std::string>& mode) {
  std::string m = (mode && *mode == "relative") ? "relative" : "absolute";
  return with_instance(*this, [&](PlayerInstance& inst) -> ErrorOr<void> {
    TRY(inst.mpv->command({"seek", plain_f64(seconds), m}));
    // Read after the command: an end reached while the seek waits to be
    // carried out also comes before it.
    inst.seek_since_end = inst.mpv->get_property("eof-reached") == "yes";
    return {};
  });
}

ErrorOr<void> Player::set_volume(double volume) {
  // max then min, so a NaN passes through (and libmpv refuses it).
  double v = std::min(100.0, std::max(0.0, volume));
  if (std::isnan(volume)) v = volume;
  return with_instance(*this, [&](PlayerInstance& inst) { return inst.mpv->set_property("volume", plain_f64(v)); });
}

void Player::thumbs_close() {
  auto guard = thumbs.lock();
  guard->reset();
}

ErrorOr<void> Player::destroy_with(const PlayerHost& host) {
  thumbs_close();
  std::unique_ptr<PlayerInstance> inst;
  // Entered while the instance lock is held, so that no load can find the
  // slot empty before it knows a surface is still on its way out.
  TeardownGate::Scope tearing;
  {
    auto guard = instance.lock();
    inst = std::move(*guard);
    if (inst) tearing = TeardownGate::Scope(teardowns);
  }
  if (!inst) return {};
  {
    std::lock_guard lock(surface->mutex);
    surface->surface.reset();
    surface->handle = 0;
  }
  if (inst->events) inst->events->stop_and_join();
  inst->events.reset();

  ErrorOr<void> outcome = host.run_on_main_thread_and_wait([] {});
  // The render context goes before libmpv and before the surface.
  if (inst->renderer) {
    if (inst->renderer->needs_main_thread()) {
      auto r = host.run_on_main_thread_and_wait([&] { inst->renderer->shutdown(); });
      if (!r && outcome) outcome = r;
    } else {
      inst->renderer->shutdown();
    }
  }
  inst->mpv.reset();
  // The surface goes even when an earlier main-thread step failed: a
  // widget left behind would cover the window's bottom layer for good.
  auto removed = host.run_on_main_thread_and_wait([&] {
    inst->renderer.reset();
    inst->surface.reset();
  });
  if (!removed && outcome) outcome = removed;
  if (!outcome) return outcome;
  write_log_line("player: destroyed");
  host.emit("player://state", reset_record());
  return {};
}

ErrorOr<void> Player::set_framing(const Framing& framing) {
  return with_instance(*this, [&](PlayerInstance& inst) -> ErrorOr<void> {
    const MpvHandle& mpv = *inst.mpv;
    if (framing.crop) TRY(set_crop(mpv, *framing.crop));
    // "-1" turns the override off; "no" would force square pixels.
    if (framing.aspect) TRY(mpv.set_property("video-aspect-override", framing.aspect->empty() ? "-1" : *framing.aspect));
    AmbientParams copy;
    {
      std::lock_guard lock(inst.ambient.params->mutex);
      auto& p = inst.ambient.params->values;
      if (framing.panscan) p.fill = *framing.panscan;
      if (framing.zoom) p.zoom = *framing.zoom;
      if (framing.pan_x) p.pan_x = *framing.pan_x;
      if (framing.pan_y) p.pan_y = *framing.pan_y;
      copy = p;
    }
    return apply_framing(inst.ambient, mpv, copy);
  });
}

bool player_loaded(Player& player) {
  auto guard = player.instance.try_lock();
  if (!guard) return true;
  return guard->poisoned() || static_cast<bool>(**guard);
}

std::filesystem::path player_data_dir() {
  if (auto folder = vorla_data_folder()) return *folder;
  return temp_folder() / "Vorla";
}

}  // namespace vorla::player
