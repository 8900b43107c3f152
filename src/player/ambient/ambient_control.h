// What the player's threads tell the render thread about the margins: the
// mode, the continuation's option text (the player's "glsl-shader-opts"
// value, now handed here) and the blur radius. Setters and snapshot() may
// be called from any thread; the render thread takes one snapshot a frame.
#pragma once

#include <functional>
#include <mutex>
#include <string_view>

#include "base/error.h"
#include "player/ambient/compositor.h"
#include "player/ambient/params.h"

namespace vorla::ambient {

class AmbientControl {
 public:
  struct Snapshot {
    MarginMode mode = MarginMode::Colour;
    ContinuationParams params;
    double blur_radius = kDefaultBlurRadius;
  };

  void set_mode(MarginMode mode);
  // Parses the text as parse_shader_opts() does; on failure the previous
  // parameters stay and the parser's error is returned.
  ErrorOr<void> set_shader_opts(std::string_view text);
  // Clamped to 4..512.
  void set_blur_radius(double radius);

  Snapshot snapshot() const;

  // Called (outside the lock, on the setter's thread) after every setter
  // that succeeded, so that a paused picture is drawn again with the new
  // margins.
  void on_change(std::function<void()> fn);

  // The surface cannot draw the continuation (its margin programs failed):
  // runs the failure handler, on the caller's thread, the first time after
  // each set_mode(). The surface calls it for every frame it cannot draw.
  void continuation_failed();
  void on_continuation_failure(std::function<void()> fn);

 private:
  void changed();

  mutable std::mutex mutex_;
  Snapshot state_;
  std::function<void()> on_change_;
  std::function<void()> on_failure_;
  bool failure_reported_ = false;
};

}  // namespace vorla::ambient
