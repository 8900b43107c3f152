/*
 * Keeps the margin settings behind one mutex and announces each change. Handlers are copied under
 * the lock and run after it is released, so they may call back into this object without deadlock.
 */
#include "player/ambient/ambient_control.h"

namespace vorla::ambient {

void AmbientControl::set_mode(MarginMode mode) {
  {
    std::lock_guard lock(mutex_);
    state_.mode = mode;
    // Each call re-arms the failure report, even for an unchanged mode.
    failure_reported_ = false;
  }
  changed();
}

ErrorOr<void> AmbientControl::set_shader_opts(std::string_view text) {
  // A parse error returns here, before state_ is touched or changed() runs.
  auto params = TRY(parse_shader_opts(text));
  {
    std::lock_guard lock(mutex_);
    state_.params = params;
  }
  changed();
  return {};
}

void AmbientControl::set_blur_radius(double radius) {
  {
    std::lock_guard lock(mutex_);
    state_.blur_radius = clamp_blur_radius(radius);
  }
  changed();
}

AmbientControl::Snapshot AmbientControl::snapshot() const {
  std::lock_guard lock(mutex_);
  return state_;
}

void AmbientControl::on_change(std::function<void()> fn) {
  std::lock_guard lock(mutex_);
  on_change_ = std::move(fn);
}

void AmbientControl::continuation_failed() {
  std::function<void()> fn;
  {
    std::lock_guard lock(mutex_);
    if (failure_reported_) return;
    // Set before the handler runs, so a set_mode() inside it can clear the flag again.
    failure_reported_ = true;
    fn = on_failure_;
  }
  if (fn) fn();
}

void AmbientControl::on_continuation_failure(std::function<void()> fn) {
  std::lock_guard lock(mutex_);
  on_failure_ = std::move(fn);
}

void AmbientControl::changed() {
  std::function<void()> fn;
  {
    std::lock_guard lock(mutex_);
    fn = on_change_;
  }
  if (fn) fn();
}

}  // namespace vorla::ambient
