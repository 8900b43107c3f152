// Where each entry of a ZIP archive lies, read from its central directory.
// libzip tells neither the offsets nor a name's bytes as stored (it turns a
// NUL into a space), and unpacking needs both to refuse hostile archives.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"

namespace vorla::update {

struct ZipEntrySpan {
  std::string raw_name;  // the name's bytes as stored
  std::uint64_t compressed_size = 0;
  std::uint64_t uncompressed_size = 0;
  std::uint64_t begin = 0;  // the entry's local header
  std::uint64_t end = 0;    // just after its compressed data
};

// The entries in central-directory order (ZIP64 included). Fails with
// "invalid Zip archive: {}" when the directory or a local header cannot
// be read or points outside the archive.
ErrorOr<std::vector<ZipEntrySpan>> read_zip_layout(int fd);

// Whether two entries share bytes of the archive: the data of one entry
// read again as another's (how small archives unpack to gigabytes).
bool entries_overlap(std::vector<ZipEntrySpan> entries);

}  // namespace vorla::update
