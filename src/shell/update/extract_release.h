// Unpacks a release archive flat into a folder: every file entry lands
// directly in `destination` under its last path component; folders are
// never created from the archive, and names that are absolute, carry a
// drive or climb above the top, or that hold a control character, are
// skipped. Only stored and deflated entries are read; each entry's CRC-32
// is checked.
//
// A hostile archive cannot fill the disk: entries whose data overlap are
// refused, each entry must unpack to exactly its declared size, and the
// declared sizes together may exceed neither kMaxUnpackedBytes nor the free
// space of the destination's disk. All of this is checked before the first
// byte is written; a refused or failing archive leaves nothing behind.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace vorla::update {

// The most one release may unpack to: far above what the program's files
// take, far below what would trouble a desktop's disk.
inline constexpr std::uint64_t kMaxUnpackedBytes = std::uint64_t(1) << 30;  // 1 GiB

struct ExtractLimits {
  std::uint64_t max_total = kMaxUnpackedBytes;
};

ErrorOr<void> extract_release(const std::filesystem::path& archive, const std::filesystem::path& destination,
                              const ExtractLimits& limits = {});

// The file name an archive entry is unpacked to, or none when the entry
// is skipped (hostile or folder names).
std::optional<std::string> entry_file_name(std::string_view entry_name);

}  // namespace vorla::update
