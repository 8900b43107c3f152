// player/ambient: the margin fill around the picture: colour, blur, or the
// "extend" continuation of the picture into the margins. The drawing
// (compositor, continuation, blur, fades) is plain C++ in its own library;
// this file and debounce_thread.h steer it for a live instance. Uses:
// mpv/ (for the steering files), base.
//
// The margins of a player instance: the command's modes ("extend" installs
// the continuation, "blur" and anything else leave it out) and where the
// framing goes while the continuation is installed. libmpv 0.35 has neither
// dynamic shader parameters nor border-background nor
// background-blur-radius, so the margins are drawn by the surface's own
// compositor, which these steps steer through the instance's AmbientControl:
//
//   shader installed / removed          -> continuation mode on / off
//   "glsl-shader-opts" = option text    -> AmbientControl::set_shader_opts
//   "border-background" = blur / color  -> blur / colour mode
//   "background-blur-radius" = radius   -> AmbientControl::set_blur_radius
//
// "keepaspect" and libmpv's own panscan, zoom and pan are set as before.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/error.h"
#include "player/ambient/ambient_control.h"
#include "player/ambient/params.h"

namespace vorla::player {

class MpvHandle;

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


// The shown picture's pixel aspect: "video-out-params/par" (after the
// filters: a turned picture's is inverted), else "video-params/par", when
// it reads as a finite number above 0; else 1.
double ambient_par(const MpvHandle& mpv);

// The body of player_set_ambient; the caller holds the instance lock.
ErrorOr<void> set_ambient_mode(AmbientState& state, const MpvHandle& mpv, const std::string& mode,
                                std::optional<double> radius);

// The last step of set_framing: the stored framing goes to libmpv, or to
// the continuation while it is installed (libmpv's framing then stays 0).
ErrorOr<void> apply_framing(AmbientState& state, const MpvHandle& mpv, const ambient::AmbientParams& values);

// Sets panscan (fill clamped to 0..1), video-zoom, video-pan-x and
// video-pan-y in that order; the first failure stops.
ErrorOr<void> apply_zoom_pan(const MpvHandle& mpv, const ambient::AmbientParams& values);

// The event thread, when the video parameters change: while the
// continuation is drawn, a new file's pixel aspect replaces the one the
// last command computed (the dim stays as it is).
void refresh_continuation_par(ambient::AmbientControl& control, SharedAmbientParams& params, const MpvHandle& mpv);

}  // namespace vorla::player
