/*
 * Writes the framing values as option text and reads such text back into a parameter struct. The
 * writer bounds fill and zoom but not the two pans; the reader bounds whatever it stores. Keys are
 * matched against one table, so a new option needs a row there to be recognised.
 */
#include "player/ambient/params.h"

#include <algorithm>
#include <cmath>

#include "base/text.h"

namespace vorla::ambient {

double clamp_value(double v, double lo, double hi) {
  // std::max(lo, NaN) keeps lo, which is also what the float max of the
  // option writer does.
  return std::min(hi, std::max(lo, v));
}

// Strength and reach are left out, so parsing this text gives their defaults, 0.62 and 1.1. A zoom
// of 5 is written as zoom=4.0000.
std::string ambient_shader_opts(double par, double dim, const AmbientParams& v) {
  std::string s = "par=" + fixed_f64(par, 6);
  s += ",dim=" + fixed_f64(dim, 3);
  s += ",fill=" + fixed_f64(clamp_value(v.fill, 0.0, 1.0), 4);
  s += ",zoom=" + fixed_f64(clamp_value(v.zoom, -4.0, 4.0), 4);
  s += ",panx=" + fixed_f64(v.pan_x, 4);
  s += ",pany=" + fixed_f64(v.pan_y, 4);
  return s;
}

namespace {

struct Field {
  std::string_view name;
  double ContinuationParams::*member;
  ParamRange range;
};

constexpr Field kFields[] = {
    {"par", &ContinuationParams::par, kParRange},
    {"strength", &ContinuationParams::strength, kStrengthRange},
    {"dim", &ContinuationParams::dim, kDimRange},
    {"fill", &ContinuationParams::fill, kFillRange},
    {"zoom", &ContinuationParams::zoom, kZoomRange},
    {"panx", &ContinuationParams::panx, kPanXRange},
    {"pany", &ContinuationParams::pany, kPanYRange},
    {"reach", &ContinuationParams::reach, kReachRange},
};

}  // namespace

ErrorOr<ContinuationParams> parse_shader_opts(std::string_view text) {
  ContinuationParams p;
  while (!text.empty()) {
    std::size_t comma = text.find(',');
    std::string_view item = text.substr(0, comma);
    // A trailing comma leaves nothing to read and ends the loop; an empty item between two commas
    // has no '=' and fails.
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    std::size_t eq = item.find('=');
    if (eq == std::string_view::npos) return fail("ambient: bad option " + cut_with_ellipsis(item));
    std::string_view key = item.substr(0, eq);
    auto value = parse_f64(item.substr(eq + 1));
    // Checked before the key is looked up, so an unknown key still needs a finite number.
    if (!value || !std::isfinite(*value)) return fail("ambient: bad option " + cut_with_ellipsis(item));
    for (const Field& f : kFields) {
      // A repeated key overwrites the earlier value.
      if (f.name == key) p.*f.member = clamp_value(*value, f.range.min, f.range.max);
    }
  }
  return p;
}

}  // namespace vorla::ambient
