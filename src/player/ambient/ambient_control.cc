#include "player/ambient/ambient_control.h"

namespace vorla::ambient {

void AmbientControl::set_mode(MarginMode mode) {
  std::lock_guard lock(mutex_);
  state_.mode = mode;
}

ErrorOr<void> AmbientControl::set_shader_opts(std::string_view text) {
  auto params = TRY(parse_shader_opts(text));
  std::lock_guard lock(mutex_);
  state_.params = params;
  return {};
}

void AmbientControl::set_blur_radius(double radius) {
  std::lock_guard lock(mutex_);
  state_.blur_radius = clamp_blur_radius(radius);
}

AmbientControl::Snapshot AmbientControl::snapshot() const {
  std::lock_guard lock(mutex_);
  return state_;
}

}  // namespace vorla::ambient
