// The continuation's eight parameters and the option text that carries them
// from the player to the video surface ("par=1.000000,dim=0.300,...").
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace vorla::ambient {

// The framing values last given to Player::set_framing. While the
// continuation is installed they are applied by the compositor; otherwise
// they go to libmpv's panscan, video-zoom, video-pan-x and video-pan-y.
struct AmbientParams {
  double fill = 0.0;   // from `panscan`
  double zoom = 0.0;
  double pan_x = 0.0;  // from `panX`
  double pan_y = 0.0;  // from `panY`
};

// One parameter's range and default.
struct ParamRange {
  double min, max, def;
};

inline constexpr ParamRange kParRange{0.1, 10.0, 1.0};
inline constexpr ParamRange kStrengthRange{0.0, 1.0, 0.62};
inline constexpr ParamRange kDimRange{0.0, 1.0, 1.0};
inline constexpr ParamRange kFillRange{0.0, 1.0, 0.0};
inline constexpr ParamRange kZoomRange{-4.0, 4.0, 0.0};
inline constexpr ParamRange kPanXRange{-4.0, 4.0, 0.0};
inline constexpr ParamRange kPanYRange{-4.0, 4.0, 0.0};
inline constexpr ParamRange kReachRange{0.05, 4.0, 1.1};

// What the compositor draws with. Defaults are the parameters' defaults.
struct ContinuationParams {
  double par = kParRange.def;            // pixel aspect ratio of the source
  double strength = kStrengthRange.def;  // brightness next to the picture
  double dim = kDimRange.def;            // lowered while the window resizes
  double fill = kFillRange.def;          // 0 whole picture, 1 covers
  double zoom = kZoomRange.def;          // base-2 logarithm of the scale
  double panx = kPanXRange.def;          // in picture widths
  double pany = kPanYRange.def;          // in picture heights
  double reach = kReachRange.def;        // fade-out distance in picture heights

  bool operator==(const ContinuationParams&) const = default;
};

// max(lo, v), then min(hi, that); NaN gives lo.
double clamp_value(double v, double lo, double hi);

// "par={6 decimals},dim={3},fill={4},zoom={4},panx={4},pany={4}" with fill
// clamped to 0..1 and zoom to -4..4; pan is written as given.
std::string ambient_shader_opts(double par, double dim, const AmbientParams& values);

// Reads a comma-separated key=value list (as written above, any subset of
// the eight names, in any order). Missing keys keep their defaults; values
// are clamped to their ranges; unknown keys are ignored. A malformed item or
// a value that is not a finite number fails with "ambient: bad option {}".
ErrorOr<ContinuationParams> parse_shader_opts(std::string_view text);

}  // namespace vorla::ambient
