// Builds ZIP archives for tests with libzip.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace vorla::testing {

struct ZipEntry {
  enum class Method { Store, Deflate, Bzip2 };
  std::string name;
  std::string content;
  Method method = Method::Deflate;
};

// Writes the archive to `path` and returns its bytes.
std::string build_zip(const std::filesystem::path& path, const std::vector<ZipEntry>& entries);

// Whether this libzip can write bzip2 entries.
bool zip_can_bzip2();

}  // namespace vorla::testing
