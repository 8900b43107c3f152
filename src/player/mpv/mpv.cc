/*
 * Opens libmpv from a list of candidate paths, resolves its functions into a table and wraps one
 * client instance in a handle that calls through that table. The process-wide load keeps its table
 * in a static, so a handle needs no more than a plain pointer to it. An instance is created, given
 * its options and then initialised, in that order. Texts going in are copied and refused if they
 * hold a NUL; texts coming out are copied as valid UTF-8.
 */
#include "player/mpv/mpv.h"

#include <dlfcn.h>

#include <cstring>
#include <filesystem>
#include "player/mpv/strf.h"
#include <mutex>

#include "base/folders.h"
#include "base/log.h"
#include "base/text.h"

namespace vorla::player {
namespace {

// The position of a name is its slot number in resolve(), so adding or moving one means changing
// the set() indices there as well.
constexpr const char* kEntryPoints[] = {
    "mpv_client_api_version",
    "mpv_create",
    "mpv_initialize",
    "mpv_terminate_destroy",
    "mpv_set_option_string",
    "mpv_set_property_string",
    "mpv_get_property_string",
    "mpv_command",
    "mpv_observe_property",
    "mpv_request_log_messages",
    "mpv_wait_event",
    "mpv_wakeup",
    "mpv_free",
    "mpv_error_string",
    "mpv_render_context_create",
    "mpv_render_context_update",
    "mpv_render_context_render",
    "mpv_render_context_free",
    "mpv_render_context_set_update_callback",
    "mpv_render_context_get_info",
};

// The loader's failure for one candidate: "{path}: {cause}". dlerror's own
// text already begins with the file (the candidate, or where a bare name
// resolved to), so it is kept as it is rather than named twice.
std::string loader_failure(const std::string& path, const char* fallback) {
  // dlerror clears its message as it returns it, so it is read once and kept.
  const char* e = dlerror();
  if (!e) return strf("{}: {}", path, fallback);
  std::string text = utf8_lossy(e);
  std::string_view file = std::string_view(text).substr(0, text.find(": "));
  // For a bare name rfind gives npos, and npos + 1 wraps to 0, so the whole name is kept:
  // "libmpv.so.2" then matches a text that begins "/usr/lib/libmpv.so.2: ".
  const std::string last = path.substr(path.rfind('/') + 1);
  const bool names_it = file == path || file.ends_with("/" + last);
  return names_it ? text : strf("{}: {}", path, text);
}

// Resolves every entry point in slot order; the first missing one fails.
ErrorOr<void> resolve(void* lib, MpvApi& api, const std::string& path) {
  void* slots[std::size(kEntryPoints)];
  for (std::size_t i = 0; i < std::size(kEntryPoints); ++i) {
    // Drops any older message, so that a failure below reports its own cause.
    dlerror();
    slots[i] = dlsym(lib, kEntryPoints[i]);
    if (!slots[i]) {
      return fail(loader_failure(path, "dlsym failed, but system did not report the error"));
    }
  }
  // The cast takes whatever function type the field has, so a wrong index still compiles and would
  // call the wrong function.
  auto set = [&](auto& field, std::size_t i) { field = reinterpret_cast<std::remove_reference_t<decltype(field)>>(slots[i]); };
  set(api.client_api_version, 0);
  set(api.create, 1);
  set(api.initialize, 2);
  set(api.terminate_destroy, 3);
  set(api.set_option_string, 4);
  set(api.set_property_string, 5);
  set(api.get_property_string, 6);
  set(api.command, 7);
  set(api.observe_property, 8);
  set(api.request_log_messages, 9);
  set(api.wait_event, 10);
  set(api.wakeup, 11);
  set(api.free, 12);
  set(api.error_string, 13);
  set(api.render_context_create, 14);
  set(api.render_context_update, 15);
  set(api.render_context_render, 16);
  set(api.render_context_free, 17);
  set(api.render_context_set_update_callback, 18);
  set(api.render_context_get_info, 19);
  return {};
}

}  // namespace

std::vector<std::string> mpv_library_candidates(const std::vector<std::string>& names) {
  std::optional<std::filesystem::path> folder;
  // Without a known executable folder the bare names alone remain.
  if (auto exe = executable_path(); exe && exe->has_parent_path()) folder = exe->parent_path();
  std::vector<std::string> out;
  for (const auto& name : names) {
    if (folder) out.push_back((*folder / name).string());
    out.push_back(name);
  }
  return out;
}

ErrorOr<MpvApi> load_mpv_from(const std::vector<std::string>& candidates) {
  std::vector<std::string> failures;
  for (const auto& path : candidates) {
    dlerror();
    // RTLD_NOW makes unresolved symbols fail here, where the next candidate can still be tried,
    // rather than at a later call. RTLD_LOCAL keeps libmpv's symbols from serving libraries loaded
    // afterwards.
    void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
      failures.push_back(loader_failure(path, "dlopen failed, but system did not report the error"));
      continue;
    }
    MpvApi api{};
    // A library that opens but lacks an entry point ends the search: the remaining candidates are
    // not tried, and the earlier failures are not reported.
    if (auto r = resolve(lib, api, path); !r) {
      dlclose(lib);
      return fail(r.error());
    }
    api.library = lib;
    return api;
  }
  std::string joined;
  for (std::size_t i = 0; i < failures.size(); ++i) {
    if (i) joined += "; ";
    joined += failures[i];
  }
  return fail(strf("libmpv not found ({})", joined));
}

ErrorOr<const MpvApi*> load_mpv_library() {
  // Loaded once; a failure is not retried. The library is never unloaded.
  static const ErrorOr<MpvApi> outcome = [] {
    std::vector<std::string> names(std::begin(kMpvLibraryNames), std::end(kMpvLibraryNames));
    return load_mpv_from(mpv_library_candidates(names));
  }();
  if (!outcome) return fail(outcome.error());
  return &outcome.value();
}

ErrorOr<std::string> to_cstring(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return fail(strf("NUL byte in {}", cut_with_ellipsis(text)));
  return std::string(text);
}

std::string from_cstring(const char* text) { return text ? utf8_lossy(text) : std::string(); }

std::string mpv_error_text(const MpvApi& api, int code) { return from_cstring(api.error_string(code)); }

ErrorOr<void> check_mpv_error(const MpvApi& api, int status, std::string_view context) {
  if (status >= 0) return {};
  return fail(strf("{}: {}", context, mpv_error_text(api, status)));
}

ErrorOr<MpvHandle> MpvHandle::create(const MpvOptions& options) {
  const MpvApi* api = TRY(load_mpv_library());
  return create_with(*api, options);
}

// The handle keeps a pointer to `api`, so the table must outlive it.
ErrorOr<MpvHandle> MpvHandle::create_with(const MpvApi& api, const MpvOptions& options) {
  unsigned long version = api.client_api_version();
  // The major version sits above the low 16 bits: 0x20001 is 2.1 and passes, 0x10065 is 1.101 and
  // fails. Checking before create() leaves nothing to release.
  if ((version >> 16) != 2) {
    return fail(strf("unsupported libmpv client API {}.{}", version >> 16, version & 0xffff));
  }
  mpv_handle* h = api.create();
  if (!h) return fail("mpv_create failed");
  for (const auto& [name, value] : options) {
    auto applied = [&]() -> ErrorOr<void> {
      auto n = TRY(to_cstring(name));
      auto v = TRY(to_cstring(value));
      return check_mpv_error(api, api.set_option_string(h, n.c_str(), v.c_str()), n);
    }();
    // A refused option is logged and skipped; the remaining ones are still applied and creation
    // goes on.
    if (!applied) write_log_line(strf("mpv: option {}={}: {}", name, echo_for_log(value), escape_controls(applied.error())));
  }
  int status = api.initialize(h);
  // No MpvHandle owns `h` yet, so it is terminated by hand.
  if (status < 0) {
    api.terminate_destroy(h);
    return fail(check_mpv_error(api, status, "mpv_initialize").error());
  }
  return MpvHandle(&api, h);
}

// The source is left with a null handle, so its destructor terminates nothing and the instance
// ends once.
MpvHandle::MpvHandle(MpvHandle&& other) noexcept : api_(other.api_), handle_(std::exchange(other.handle_, nullptr)) {}

MpvHandle::~MpvHandle() {
  if (handle_) api_->terminate_destroy(handle_);
}

std::optional<std::string> MpvHandle::get_property(std::string_view name) const {
  auto n = to_cstring(name);
  if (!n) return std::nullopt;
  char* value = api_->get_property_string(handle_, n->c_str());
  if (!value) return std::nullopt;
  std::string text = from_cstring(value);
  // The string belongs to libmpv and goes back through its own free, after the copy is made.
  api_->free(value);
  return text;
}

ErrorOr<void> MpvHandle::set_property(std::string_view name, std::string_view value) const {
  auto n = TRY(to_cstring(name));
  auto v = TRY(to_cstring(value));
  return check_mpv_error(*api_, api_->set_property_string(handle_, n.c_str(), v.c_str()), n);
}

ErrorOr<void> MpvHandle::command(const std::vector<std::string>& args) const {
  std::vector<std::string> owned;
  owned.reserve(args.size());
  for (const auto& a : args) owned.push_back(TRY(to_cstring(a)));
  // Pointers are taken once `owned` is complete, since they point into its strings; it must stay
  // unchanged until the call returns.
  std::vector<const char*> ptrs;
  for (const auto& a : owned) ptrs.push_back(a.c_str());
  // libmpv finds the end of the arguments by this null.
  ptrs.push_back(nullptr);
  return check_mpv_error(*api_, api_->command(handle_, ptrs.data()), args.empty() ? "" : args[0]);
}

}  // namespace vorla::player
