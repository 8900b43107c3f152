// What the player needs of the application around it: the main thread, the
// event emitter, and the window that holds the video surface. The
// application's own implementation is in app_host.h; a headless one serves
// where there is no window.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/error.h"

namespace weft {
class VideoSurface;
}

namespace vorla::player {

// The text of a main-thread call whose closure was dropped unrun.
inline constexpr const char* kClosedChannelText = "receiving on a closed channel";

class PlayerHost {
 public:
  virtual ~PlayerHost() = default;
  // Runs `fn` on the main thread and waits for it (at once when called
  // there). Fails with the framework's text when posting is refused, or
  // "receiving on a closed channel" when the closure was dropped unrun.
  virtual ErrorOr<void> run_on_main_thread_and_wait(std::function<void()> fn) const = 0;
  // Sends an event to every listening page; a failure is ignored.
  virtual void emit(const std::string& event, const nlohmann::json& payload) const = 0;
};

// The window that parents the video surface.
class SurfaceParent {
 public:
  virtual ~SurfaceParent() = default;
  // The window's native handle, or the framework's error text.
  virtual ErrorOr<std::uintptr_t> native_handle() const = 0;
  // Main thread only: a new surface in the window's bottom layer.
  virtual ErrorOr<std::unique_ptr<weft::VideoSurface>> create_video_surface() const = 0;
  // Main thread only: writes the window's widget tree to the log.
  virtual void log_window_tree() const = 0;
};

}  // namespace vorla::player
