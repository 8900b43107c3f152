#include "player/ambient/ambient.h"

#include <cmath>

#include "base/log.h"
#include "base/text.h"
#include "player/ambient/log_text.h"
#include "player/mpv/mpv.h"
#include "player/mpv/strf.h"

namespace vorla::player {

using ambient::MarginMode;

ErrorOr<void> apply_zoom_pan(const MpvHandle& mpv, const ambient::AmbientParams& v) {
  TRY(mpv.set_property("panscan", plain_f64(std::min(1.0, std::max(0.0, v.fill)))));
  TRY(mpv.set_property("video-zoom", plain_f64(v.zoom)));
  TRY(mpv.set_property("video-pan-x", plain_f64(v.pan_x)));
  return mpv.set_property("video-pan-y", plain_f64(v.pan_y));
}

double ambient_par(const MpvHandle& mpv) {
  // The picture as shown: after the host's rotation filter a turned
  // picture's pixel aspect is the inverse of the decoder's.
  for (const char* name : {"video-out-params/par", "video-params/par"}) {
    auto text = mpv.get_property(name);
    if (!text) continue;
    auto par = parse_f64(*text);
    if (par && std::isfinite(*par) && *par > 0) return *par;
  }
  return 1.0;
}

namespace {

AmbientParams stored_framing(const AmbientState& state) {
  std::lock_guard lock(state.params->mutex);
  return state.params->values;
}

ErrorOr<void> extend(AmbientState& state, const MpvHandle& mpv) {
  ambient::AmbientControl& control = *state.control;
  {
    // The aspect is read and written, and the mode set, in one step under
    // the framing lock: the event thread writes a new file's aspect too
    // once the mode is set, and a value read before its write must not
    // land after it.
    std::lock_guard lock(state.params->mutex);
    double par = ambient_par(mpv);
    write_log_line(ambient::extend_log_line(par, mpv.get_property("video-params/w").value_or(""),
                                            mpv.get_property("video-params/h").value_or("")));
    TRY(control.set_shader_opts(ambient::ambient_shader_opts(par, 1.0, state.params->values)));
    if (!state.continuation_installed) {
      control.set_mode(MarginMode::Continuation);
      state.continuation_installed = true;
    }
  }
  // The compositor asks libmpv for the whole picture at its own size and
  // places it itself.
  TRY(mpv.set_property("keepaspect", "no"));
  TRY(apply_zoom_pan(mpv, AmbientParams{}));
  // The colour behind the picture: covered by the continuation.
  control.set_mode(MarginMode::Continuation);
  return {};
}

}  // namespace

ErrorOr<void> set_ambient_mode(AmbientState& state, const MpvHandle& mpv, const std::string& mode,
                                std::optional<double> radius) {
  if (mode == "extend") return extend(state, mpv);
  AmbientParams framing = stored_framing(state);
  ambient::AmbientControl& control = *state.control;
  if (std::exchange(state.continuation_installed, false)) {
    TRY(mpv.set_property("keepaspect", "yes"));
    control.set_mode(MarginMode::Colour);
    // The framing moves back into libmpv.
    TRY(apply_zoom_pan(mpv, framing));
  }
  if (radius) control.set_blur_radius(*radius);
  control.set_mode(mode == "blur" ? MarginMode::Blur : MarginMode::Colour);
  return {};
}

ErrorOr<void> apply_framing(AmbientState& state, const MpvHandle& mpv, const AmbientParams& values) {
  if (!state.continuation_installed) return apply_zoom_pan(mpv, values);
  std::lock_guard lock(state.params->mutex);
  return state.control->set_shader_opts(ambient::ambient_shader_opts(ambient_par(mpv), 1.0, values));
}

void refresh_continuation_par(ambient::AmbientControl& control, SharedAmbientParams& params, const MpvHandle& mpv) {
  std::lock_guard lock(params.mutex);
  auto now = control.snapshot();
  if (now.mode != MarginMode::Continuation) return;
  double par = ambient_par(mpv);
  if (par == now.params.par) return;
  (void)control.set_shader_opts(ambient::ambient_shader_opts(par, now.params.dim, params.values));
}

}  // namespace vorla::player
