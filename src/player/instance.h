// The live libmpv instance of the player with everything that lives as
// long as it: the event thread, the surface and its renderer, and the
// picture and ambient records.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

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
struct AmbientParams {
  double fill = 0, zoom = 0, pan_x = 0, pan_y = 0;
};

struct SharedAmbientParams {
  std::mutex mutex;
  AmbientParams values;
};

struct AmbientState {
  std::optional<std::filesystem::path> shader_path;
  std::shared_ptr<AmbientResize> resize = std::make_shared<AmbientResize>();
  std::shared_ptr<SharedAmbientParams> params = std::make_shared<SharedAmbientParams>();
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
