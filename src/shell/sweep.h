#pragma once

#include <filesystem>

namespace vorla {

// Deletes every entry of `folder` (not its subfolders' contents) whose name
// ends in ".old": the files an applied update replaced. Every failure is
// ignored.
void sweep_old_files_in(const std::filesystem::path& folder);

// The same for the folder of the running executable.
void sweep_old_files();

}  // namespace vorla
