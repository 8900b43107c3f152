/*
 * Clears leftover ".old" files from a folder, by default the one holding the running executable.
 */
#include "shell/sweep.h"

#include "base/folders.h"
#include "base/text.h"

namespace vorla {

void sweep_old_files_in(const std::filesystem::path& folder) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    // The converted name serves only the test; removal uses the entry's own path, so invalid UTF-8
    // does no harm.
    std::string name = utf8_lossy(it->path().filename().string());
    if (name.size() >= 4 && name.ends_with(".old")) {
      // The check follows links, so a link to a folder stays too.
      std::error_code ignored;
      // Only files go; a folder of that name stays.
      if (!it->is_directory(ignored)) fs::remove(it->path(), ignored);
    }
  }
}

void sweep_old_files() {
  auto exe = executable_path();
  if (!exe) return;
  auto folder = exe->parent_path();
  if (folder.empty()) return;
  sweep_old_files_in(folder);
}

}  // namespace vorla
