// The body of the resize debounce thread, apart from the player: the host
// interface gives it the clock, the last resize, sleeping, the dim setter
// and the log, so the player wires it to libmpv and the surface and tests
// drive it with a fake clock.
#pragma once

#include <chrono>
#include <string_view>

namespace vorla::ambient {

class DebounceHost {
 public:
  using Clock = std::chrono::steady_clock;
  virtual ~DebounceHost() = default;
  virtual Clock::time_point now() = 0;
  // The most recent resize (read under its lock).
  virtual Clock::time_point last_resize() = 0;
  virtual void sleep_for(Clock::duration d) = 0;
  // Hands the continuation the dim; false when the player is gone or the
  // option could not be set, which ends the thread.
  virtual bool set_dim(double dim) = 0;
  virtual void log(std::string_view line) = 0;
};

// Logs "ambient: resize, continuation dimmed"; dims to 0.3; waits until
// 200 ms have passed since the last resize (looking every 25 ms); fades
// back in fourteen steps 20 ms apart, starting over at the dimming when a
// resize arrives meanwhile; logs "ambient: resize settled, continuation
// back after {} ms". The caller clears its `running` flag afterwards.
void run_debounce(DebounceHost& host);

}  // namespace vorla::ambient
