#include "base/folders.h"

#include <cstdlib>
#include <mutex>

namespace vorla {
namespace {

std::optional<std::filesystem::path> env_path(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::filesystem::path(v);
}

// A per-user folder variable counts only when it names an absolute path:
// an empty or relative one would put the folders (and the torrent cache
// that engine start empties) under whatever the working directory is.
std::optional<std::filesystem::path> absolute_env_path(const char* name) {
  auto p = env_path(name);
  if (!p || !p->is_absolute()) return std::nullopt;
  return p;
}

std::optional<std::filesystem::path> xdg_or_home(const char* xdg, const char* fallback) {
  if (auto p = absolute_env_path(xdg)) return p;
  if (auto home = absolute_env_path("HOME")) return *home / fallback;
  return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> local_app_data() {
  if (auto p = absolute_env_path("LOCALAPPDATA")) return p;
  return xdg_or_home("XDG_DATA_HOME", ".local/share");
}

std::optional<std::filesystem::path> roaming_app_data() {
  if (auto p = absolute_env_path("APPDATA")) return p;
  return xdg_or_home("XDG_CONFIG_HOME", ".config");
}

std::optional<std::filesystem::path> vorla_data_folder() {
  auto base = local_app_data();
  if (!base) return std::nullopt;
  return *base / "Vorla";
}

ErrorOr<std::filesystem::path> app_local_data_dir() {
  auto base = local_app_data();
  if (!base) return fail("unknown path: no local data folder (LOCALAPPDATA, XDG_DATA_HOME and HOME unset or not absolute)");
  return *base / kAppIdentifier;
}

std::filesystem::path temp_folder() {
  if (auto p = absolute_env_path("TMPDIR")) return *p;
  return "/tmp";
}

void clear_relative_folder_variables() {
  // GLib (and so WebKit) and Mesa take these as they stand: a relative
  // XDG_DATA_HOME or XDG_CACHE_HOME puts WebKit's storage and the shader
  // caches under the working directory. Unset, each falls back to its
  // absolute default (the password entry's home for HOME, /tmp for TMPDIR).
  static constexpr const char* kFolderVariables[] = {
      "HOME",          "TMPDIR",          "LOCALAPPDATA",   "APPDATA",        "XDG_DATA_HOME",
      "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR"};
  for (const char* name : kFolderVariables)
    if (env_path(name) && !absolute_env_path(name)) ::unsetenv(name);
}

ErrorOr<std::filesystem::path> executable_path() {
  static std::once_flag once;
  static ErrorOr<std::filesystem::path> captured = fail("not captured");
  std::call_once(once, [] {
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec)
      captured = fail(os_error_text(ec.value()));
    else
      captured = p;
  });
  return captured;
}

}  // namespace vorla
