// Unpacks a release archive flat into a folder: every file entry lands
// directly in `destination` under its last path component; folders are
// never created from the archive, and names that are absolute, carry a
// drive or climb above the top are skipped. Only stored and deflated
// entries are read; each entry's CRC-32 is checked.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace vorla::update {

ErrorOr<void> extract_release(const std::filesystem::path& archive, const std::filesystem::path& destination);

// The file name an archive entry is unpacked to, or none when the entry
// is skipped (hostile or folder names).
std::optional<std::string> entry_file_name(std::string_view entry_name);

}  // namespace vorla::update
