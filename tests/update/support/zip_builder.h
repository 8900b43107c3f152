// Builds ZIP archives for tests with libzip.
#pragma once

#include <cstdint>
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

// Hand edits of a small archive's central directory, for archives that no
// honest writer makes. Each record is one central-directory entry, whole.
std::vector<std::string> central_records(const std::string& zip);
// The archive with its central directory replaced by `records`.
std::string with_central_records(const std::string& zip, const std::vector<std::string>& records);
// Replaces the bytes of `from` with `to` (same length) in the archive's
// names, local headers and central directory alike.
std::string rename_entry(std::string zip, const std::string& from, const std::string& to);
// Sets the uncompressed size that entry `index` declares, in its local
// header and its central record; its data stays as it is.
std::string declare_size(std::string zip, std::size_t index, std::uint32_t size);

}  // namespace vorla::testing
