// player/mpv: the libmpv binding and the "{}" formatting of the texts that
// cross it (strf.h), plus the checks on what a load hands libmpv. Every
// other part of the player reaches libmpv through here. Uses: base only.
//
// The libmpv binding: the library is loaded at run time (never linked), its
// entry points resolved once into a table, and one client instance wrapped
// in MpvHandle. Options, properties and commands cross as UTF-8 texts;
// every failure comes back as a text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

struct mpv_handle;
struct mpv_event;
struct mpv_render_context;
struct mpv_render_param;

namespace vorla::player {

// The resolved entry points, in slot order, and the library's handle.
struct MpvApi {
  unsigned long (*client_api_version)();
  mpv_handle* (*create)();
  int (*initialize)(mpv_handle*);
  void (*terminate_destroy)(mpv_handle*);
  int (*set_option_string)(mpv_handle*, const char* name, const char* value);
  int (*set_property_string)(mpv_handle*, const char* name, const char* value);
  char* (*get_property_string)(mpv_handle*, const char* name);
  int (*command)(mpv_handle*, const char** args);
  int (*observe_property)(mpv_handle*, std::uint64_t userdata, const char* name, int format);
  int (*request_log_messages)(mpv_handle*, const char* min_level);
  mpv_event* (*wait_event)(mpv_handle*, double timeout);
  void (*wakeup)(mpv_handle*);
  void (*free)(void*);
  const char* (*error_string)(int error);
  int (*render_context_create)(mpv_render_context**, mpv_handle*, mpv_render_param*);
  std::uint64_t (*render_context_update)(mpv_render_context*);
  int (*render_context_render)(mpv_render_context*, mpv_render_param*);
  void (*render_context_free)(mpv_render_context*);
  void (*render_context_set_update_callback)(mpv_render_context*, void (*)(void*), void*);
  int (*render_context_get_info)(mpv_render_context*, mpv_render_param);
  void* library = nullptr;
};

// The library file names tried in order, each first beside the executable
// and then through the system's search.
inline constexpr const char* kMpvLibraryNames[] = {"libmpv.so.2", "libmpv.so"};

// Loads libmpv once per process; later calls return the stored outcome
// (the table, or "libmpv not found (...)" and the like).
ErrorOr<const MpvApi*> load_mpv_library();

// The loader itself over an explicit candidate list, without the process
// cell; for tests of the failure texts.
ErrorOr<MpvApi> load_mpv_from(const std::vector<std::string>& candidates);

// The candidate paths: folder/name then name, for each name in order.
std::vector<std::string> mpv_library_candidates(const std::vector<std::string>& names);

using MpvOptions = std::vector<std::pair<std::string, std::string>>;

// One initialised libmpv client instance; destroying it terminates libmpv.
// Carries no lock: libmpv's client API may be used from several threads.
class MpvHandle {
 public:
  static ErrorOr<MpvHandle> create(const MpvOptions& options);
  // For tests: create against a given table.
  static ErrorOr<MpvHandle> create_with(const MpvApi& api, const MpvOptions& options);

  MpvHandle(MpvHandle&& other) noexcept;
  MpvHandle& operator=(MpvHandle&&) = delete;
  MpvHandle(const MpvHandle&) = delete;
  ~MpvHandle();

  // Absent when libmpv has no value (or the name holds a NUL byte).
  std::optional<std::string> get_property(std::string_view name) const;
  ErrorOr<void> set_property(std::string_view name, std::string_view value) const;
  // args[0] is the command name.
  ErrorOr<void> command(const std::vector<std::string>& args) const;

  const MpvApi& api() const { return *api_; }
  mpv_handle* raw() const { return handle_; }

 private:
  MpvHandle(const MpvApi* api, mpv_handle* handle) : api_(api), handle_(handle) {}
  const MpvApi* api_;
  mpv_handle* handle_;
};

// NUL-terminated copy, or "NUL byte in {text}".
ErrorOr<std::string> to_cstring(std::string_view text);
// Null gives ""; invalid UTF-8 is replaced by U+FFFD.
std::string from_cstring(const char* text);
std::string mpv_error_text(const MpvApi& api, int code);
// Success for status >= 0, else "{context}: {libmpv's error string}".
ErrorOr<void> check_mpv_error(const MpvApi& api, int status, std::string_view context);

}  // namespace vorla::player
