// The resize steps of the main window's event handler, apart from the
// window layer: fit the video surface to the window, then dim the
// continuation while the resize lasts. Main thread only.
#pragma once

#include <memory>

#include "player/ambient/debounce_thread.h"

namespace vorla::player {

struct Player;

// The ambient part of a main-window resize (main thread; never waits for
// the instance lock): with the continuation installed, notes the resize
// and starts the debounce thread unless one is running.
void note_ambient_resize(Player& player, const std::shared_ptr<DebounceClock>& clock = system_debounce_clock());

void on_main_window_resized(Player& player, const std::shared_ptr<DebounceClock>& clock = system_debounce_clock());

}  // namespace vorla::player
