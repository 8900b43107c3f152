#include "player/window/main_window_resize.h"

#include <mutex>
#include <system_error>
#include <thread>

#include "platform/video_surface.h"
#include "player/instance.h"
#include "player/player.h"

namespace vorla::player {

void note_ambient_resize(Player& player, const std::shared_ptr<DebounceClock>& clock) {
  auto guard = player.instance.try_lock();
  if (!guard || guard->poisoned()) return;
  PlayerInstance* inst = (**guard).get();
  if (!inst || !inst->ambient.continuation_installed) return;
  const auto& resize = inst->ambient.resize;
  {
    std::lock_guard lock(resize->mutex);
    resize->last_resize = clock->now();
  }
  // A running thread sees the new instant on its next look.
  if (resize->running.exchange(true)) return;
  AmbientDebounceJob job{resize, inst->ambient.params, inst->mpv, inst->ambient.control, clock};
  try {
    std::thread(ambient_debounce, std::move(job)).detach();
  } catch (const std::system_error&) {
    // No thread, no dimming; the next resize tries again.
    resize->running.store(false);
  }
}

void on_main_window_resized(Player& player, const std::shared_ptr<DebounceClock>& clock) {
  // The surface goes only on this thread, so the reference taken here
  // stays valid while it is fitted.
  std::shared_ptr<weft::VideoSurface> surface;
  {
    std::lock_guard lock(player.surface->mutex);
    surface = player.surface->surface.lock();
  }
  if (surface) surface->fit_to_parent();
  note_ambient_resize(player, clock);
}

}  // namespace vorla::player
