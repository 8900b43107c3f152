// The resize steps of the main window's event handler, apart from the
// window layer: fit the video surface to the window, then dim the
// continuation while the resize lasts. Main thread only.
#pragma once

#include <memory>

#include "player/ambient_debounce.h"

namespace vorla::player {

struct Player;

void on_main_window_resized(Player& player, const std::shared_ptr<DebounceClock>& clock = system_debounce_clock());

}  // namespace vorla::player
