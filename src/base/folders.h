// Per-user and process folders. Windows' LOCALAPPDATA and APPDATA are
// honoured when set; otherwise the XDG data and config homes stand in.
// Each of these variables (HOME included) counts only when it holds an
// absolute path; an empty or relative value is treated as unset.
#pragma once

#include <filesystem>
#include <optional>

#include "base/error.h"

namespace vorla {

// LOCALAPPDATA, else XDG_DATA_HOME, else $HOME/.local/share; none without
// an absolute HOME.
std::optional<std::filesystem::path> local_app_data();

// APPDATA, else XDG_CONFIG_HOME, else $HOME/.config; none without an
// absolute HOME.
std::optional<std::filesystem::path> roaming_app_data();

// The per-user "Vorla" folder: log files, shader and font caches.
std::optional<std::filesystem::path> vorla_data_folder();

// The application's local data folder: local_app_data() joined with the
// application identifier. Fails with a short text when there is none.
ErrorOr<std::filesystem::path> app_local_data_dir();

// TMPDIR when it is absolute, else /tmp.
std::filesystem::path temp_folder();

// Removes from the process's environment every folder variable (HOME,
// TMPDIR, LOCALAPPDATA, APPDATA and the XDG homes) whose value is empty or
// relative, so that no library, and no program started from here, puts a
// folder under the working directory. Call it first in main, before any
// library or thread runs.
void clear_relative_folder_variables();

// The path of the running executable as captured at the first call
// (call it early: after an update renames the file, /proc/self/exe moves).
ErrorOr<std::filesystem::path> executable_path();

inline constexpr const char* kAppIdentifier = "app.vorla.desktop";

}  // namespace vorla
