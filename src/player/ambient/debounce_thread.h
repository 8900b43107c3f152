// Dimming the continuation while the main window is being resized: the
// resize handler notes each resize and starts, at most once per burst, a
// short-lived thread that dims the continuation, waits for 200 ms of quiet
// and fades it back (the steps themselves are ambient::run_debounce).
#pragma once

#include <chrono>
#include <memory>

namespace vorla::ambient {
class AmbientControl;
}

namespace vorla::player {

class MpvHandle;
struct AmbientResize;
struct SharedAmbientParams;

// Time as the debounce sees it; tests drive one of their own.
class DebounceClock {
 public:
  using Clock = std::chrono::steady_clock;
  virtual ~DebounceClock() = default;
  virtual Clock::time_point now() = 0;
  virtual void sleep_for(Clock::duration d) = 0;
};
std::shared_ptr<DebounceClock> system_debounce_clock();

// What a debounce thread owns. It never takes the instance lock and
// reaches libmpv only through the weak reference, one step at a time.
struct AmbientDebounceJob {
  std::shared_ptr<AmbientResize> resize;
  std::shared_ptr<SharedAmbientParams> params;
  std::weak_ptr<MpvHandle> mpv;
  std::shared_ptr<ambient::AmbientControl> control;
  std::shared_ptr<DebounceClock> clock;
};

// Hands the continuation `dim` with the current framing; false when the
// libmpv instance is gone or the option text was refused.
bool set_ambient_dim(const std::weak_ptr<MpvHandle>& mpv, SharedAmbientParams& params,
                     ambient::AmbientControl& control, double dim);

// The thread body; clears `running` as its last act.
void ambient_debounce(AmbientDebounceJob job);

}  // namespace vorla::player
