/*
 * Opens a media URL in libmpv and returns its duration without linking against the library.
 * load_mpv resolves the needed functions into a table, and mpv_duration makes each libmpv call
 * through it: create, set options, initialize, load the file, then wait for events until the file
 * is loaded, fails or a minute has passed.
 */
#include "mpv_probe.h"

#include <dlfcn.h>
#include <locale.h>
#include <mpv/client.h>

#include <chrono>
#include <memory>

namespace vorla::torrent::testing {
namespace {

// The types come from the mpv header through decltype, so calls are checked at compile time though
// the addresses are found at run time.
struct MpvApi {
  void* lib = nullptr;
  decltype(&mpv_create) create = nullptr;
  decltype(&mpv_set_option_string) set_option_string = nullptr;
  decltype(&mpv_initialize) initialize = nullptr;
  decltype(&mpv_command) command = nullptr;
  decltype(&mpv_wait_event) wait_event = nullptr;
  decltype(&mpv_get_property) get_property = nullptr;
  decltype(&mpv_terminate_destroy) terminate_destroy = nullptr;
  decltype(&mpv_error_string) error_string = nullptr;
};

template <typename F>
bool load(void* lib, F& fn, const char* name) {
  fn = reinterpret_cast<F>(dlsym(lib, name));
  return fn != nullptr;
}

ErrorOr<MpvApi> load_mpv() {
  MpvApi api;
  api.lib = dlopen("libmpv.so.2", RTLD_NOW | RTLD_LOCAL);
  if (!api.lib) return fail(std::string("dlopen libmpv.so.2: ") + dlerror());
  // The chain stops at the first name that is not found, leaving the later pointers null; the
  // table is returned only when all are set.
  bool ok = load(api.lib, api.create, "mpv_create") && load(api.lib, api.set_option_string, "mpv_set_option_string") &&
            load(api.lib, api.initialize, "mpv_initialize") && load(api.lib, api.command, "mpv_command") &&
            load(api.lib, api.wait_event, "mpv_wait_event") && load(api.lib, api.get_property, "mpv_get_property") &&
            load(api.lib, api.terminate_destroy, "mpv_terminate_destroy") &&
            load(api.lib, api.error_string, "mpv_error_string");
  if (!ok) return fail("libmpv lacks a client API function");
  return api;
}

}  // namespace

ErrorOr<double> mpv_duration(const std::string& url) {
  auto api = TRY(load_mpv());
  setlocale(LC_NUMERIC, "C");  // libmpv refuses other numeric locales
  mpv_handle* raw = api.create();
  if (!raw) return fail("mpv_create failed");
  // From here each return, early or not, destroys the player.
  std::unique_ptr<mpv_handle, decltype(api.terminate_destroy)> mpv(raw, api.terminate_destroy);
  // These are set before initialize, as some mpv options take effect only then. Paused, a short
  // file does not play to its end.
  for (auto [k, v] : {std::pair{"vo", "null"}, {"ao", "null"}, {"pause", "yes"}, {"terminal", "no"}, {"ytdl", "no"}})
    api.set_option_string(mpv.get(), k, v);
  if (int err = api.initialize(mpv.get()); err < 0) return fail(api.error_string(err));
  const char* cmd[] = {"loadfile", url.c_str(), nullptr};
  if (int err = api.command(mpv.get(), cmd); err < 0) return fail(api.error_string(err));
  auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < give_up) {
    // Waits at most a second, then yields an event of type MPV_EVENT_NONE, so the deadline is
    // checked again even when nothing happens.
    mpv_event* event = api.wait_event(mpv.get(), 1.0);
    if (event->event_id == MPV_EVENT_END_FILE) {
      auto* end = static_cast<mpv_event_end_file*>(event->data);
      return fail(std::string("playback ended: ") + api.error_string(end->error));
    }
    if (event->event_id == MPV_EVENT_FILE_LOADED) {
      double duration = 0;
      // The duration is asked for only after the file is loaded, since before that the property is
      // not available.
      if (int err = api.get_property(mpv.get(), "duration", MPV_FORMAT_DOUBLE, &duration); err < 0)
        return fail(std::string("duration: ") + api.error_string(err));
      return duration;
    }
  }
  return fail("libmpv did not load the file");
}

}  // namespace vorla::torrent::testing
