// Reads the built front end: every file below the folder, keyed by its URL
// path ("/" + the relative path with "/" separators).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "base/error.h"

namespace vorla::assetgen {

struct DistFile {
  std::string key;    // "/assets/app.js"
  std::string bytes;  // the file's content
};

// All files in ascending key order. Fails when the folder is missing, has
// no "index.html" at its top, or holds anything that cannot be read as a
// regular file (an unreadable file, a dangling link, a linked folder).
ErrorOr<std::vector<DistFile>> read_dist(const std::filesystem::path& dist);

}  // namespace vorla::assetgen
