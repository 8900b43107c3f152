// Settings import: the name and text of every "*.properties" file in the
// other desktop application's settings folder "Pavix" (under the roaming
// application data folder: APPDATA, else the XDG config home).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vorla::import {

// Larger files are skipped: settings files are a few kilobytes, and the
// whole text of each goes into one reply.
inline constexpr std::uint64_t kMaxSettingsFileBytes = 1024 * 1024;

struct SettingsFile {
  std::string name;  // last component, invalid UTF-8 replaced by U+FFFD
  std::string text;  // the whole content, valid UTF-8, byte-order mark kept
};

// The files in folder-listing order, or none when there is no folder or
// no qualifying file. Never fails.
std::optional<std::vector<SettingsFile>> pavix_settings();

// The same for a given folder.
std::optional<std::vector<SettingsFile>> settings_files_in(const std::filesystem::path& folder);

}  // namespace vorla::import
