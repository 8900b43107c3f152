// The live libmpv instance of the player with everything that lives as
// long as it: the event thread, the surface and its renderer, and the
// picture and ambient records.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>

#include "player/ambient/ambient_control.h"
#include "player/ambient/params.h"
#include "player/events.h"
#include "player/mpv.h"
#include "player/picture.h"
#include "player/render.h"

namespace weft {
class VideoSurface;
}

namespace vorla::player {

struct AmbientResize {
  std::mutex mutex;
  std::chrono::steady_clock::time_point last_resize = std::chrono::steady_clock::now();
  std::atomic<bool> running{false};
};

// The framing values last given, in the order fill, zoom, pan x, pan y.
using AmbientParams = ambient::AmbientParams;

struct SharedAmbientParams {
  std::mutex mutex;
  AmbientParams values;
};

// The margins of this instance's picture. The continuation is drawn by the
// surface's compositor (not a libmpv shader); `continuation_installed` is
// what a recorded shader path would be: true from a successful "extend"
// until another mode.
struct AmbientState {
  bool continuation_installed = false;
  std::shared_ptr<AmbientResize> resize = std::make_shared<AmbientResize>();
  std::shared_ptr<SharedAmbientParams> params = std::make_shared<SharedAmbientParams>();
  // What the surface's compositor draws: mode, option text, blur radius.
  std::shared_ptr<ambient::AmbientControl> control = std::make_shared<ambient::AmbientControl>();
};

struct PlayerInstance {
  // Members go in reverse order: the renderer before libmpv, libmpv before
  // the surface.
  std::shared_ptr<weft::VideoSurface> surface;  // destroyed on the main thread
  std::uintptr_t surface_hwnd = 0;
  AmbientState ambient;
  std::shared_ptr<MpvHandle> mpv;
  std::unique_ptr<EventThread> events;
  std::shared_ptr<SharedPicture> picture;
  std::unique_ptr<VideoRenderer> renderer;
};

}  // namespace vorla::player
