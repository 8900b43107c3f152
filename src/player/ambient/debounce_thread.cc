/*
 * Runs the debounce steps against the real player. ambient_debounce wraps its job in a JobHost,
 * which answers run_debounce's requests from the job's clock, the mutex-guarded resize time and
 * set_ambient_dim. Each dim step locks the weak libmpv reference afresh, so a vanished instance
 * ends the loop through a false return.
 */
#include "player/ambient/debounce_thread.h"

#include <thread>

#include "base/log.h"
#include "player/ambient/ambient.h"
#include "player/ambient/ambient_control.h"
#include "player/ambient/debounce.h"

namespace vorla::player {
namespace {

class SystemClock final : public DebounceClock {
 public:
  Clock::time_point now() override { return Clock::now(); }
  void sleep_for(Clock::duration d) override { std::this_thread::sleep_for(d); }
};

class JobHost final : public ambient::DebounceHost {
 public:
  explicit JobHost(const AmbientDebounceJob& job) : job_(job) {}
  Clock::time_point now() override { return job_.clock->now(); }
  Clock::time_point last_resize() override {
    std::lock_guard lock(job_.resize->mutex);
    return job_.resize->last_resize;
  }
  void sleep_for(Clock::duration d) override { job_.clock->sleep_for(d); }
  bool set_dim(double dim) override { return set_ambient_dim(job_.mpv, *job_.params, *job_.control, dim); }
  void log(std::string_view line) override { write_log_line(line); }

 private:
  // A reference suffices because ambient_debounce holds the job by value for longer than the host
  // lives.
  const AmbientDebounceJob& job_;
};

}  // namespace

std::shared_ptr<DebounceClock> system_debounce_clock() {
  static const auto clock = std::make_shared<SystemClock>();
  return clock;
}

bool set_ambient_dim(const std::weak_ptr<MpvHandle>& weak, SharedAmbientParams& params,
                     ambient::AmbientControl& control, double dim) {
  // The locked pointer keeps the handle alive until this call returns.
  auto mpv = weak.lock();
  if (!mpv) return false;
  // Held until the options are handed over, so the values cannot change halfway through a step.
  std::lock_guard lock(params.mutex);
  double par = ambient_par(*mpv);
  return control.set_shader_opts(ambient::ambient_shader_opts(par, dim, params.values)).has_value();
}

void ambient_debounce(AmbientDebounceJob job) {
  JobHost host(job);
  ambient::run_debounce(host);
  // Comes last, after the settled line has been logged.
  job.resize->running.store(false);
}

}  // namespace vorla::player
