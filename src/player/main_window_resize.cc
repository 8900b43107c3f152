#include "player/main_window_resize.h"

#include <mutex>

#include "platform/video_surface.h"
#include "player/player.h"

namespace vorla::player {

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
