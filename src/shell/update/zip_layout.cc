/*
 * Maps a ZIP archive's entries to byte spans with positioned reads, so the descriptor's own file
 * position is neither used nor moved. The end record near the end of the file, or its ZIP64
 * counterpart, locates the central directory, which is loaded whole and walked; each entry's local
 * header then tells where its data starts. One failure ends the walk without a partial list. The
 * overlap test works on the finished spans alone.
 */
#include "shell/update/zip_layout.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>

namespace vorla::update {
namespace {

constexpr std::uint32_t kEndOfDirectory = 0x06054b50;
constexpr std::uint32_t kZip64EndLocator = 0x07064b50;
constexpr std::uint32_t kZip64End = 0x06064b50;
constexpr std::uint32_t kDirectoryEntry = 0x02014b50;
constexpr std::uint32_t kLocalHeader = 0x04034b50;
constexpr std::uint64_t kMaxComment = 0xffff;

std::string invalid(const std::string& what) { return "invalid Zip archive: " + what; }

// Little-endian: folding starts at the highest byte, so 50 4b 05 06 yields 0x06054b50.
std::uint64_t le(const std::string& b, std::size_t at, int bytes) {
  std::uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + static_cast<std::size_t>(i)]);
  return v;
}

// `length` bytes at `offset`, all of them or none.
ErrorOr<std::string> read_at(int fd, std::uint64_t offset, std::uint64_t length) {
  std::string out(length, '\0');
  std::size_t got = 0;
  while (got < length) {
    ssize_t n = ::pread(fd, out.data() + got, length - got, static_cast<off_t>(offset + got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error_text(errno));
    }
    // pread returns 0 at the end of the file; without this the loop would never finish.
    if (n == 0) return fail(invalid("truncated archive"));
    got += static_cast<std::size_t>(n);
  }
  return out;
}

struct Directory {
  std::uint64_t entries = 0;
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
};

ErrorOr<Directory> find_directory(int fd, std::uint64_t file_size) {
  // The fixed end record has 22 bytes and its comment at most 65535, so the signature cannot start
  // before the last 65557 bytes.
  const std::uint64_t tail_size = std::min<std::uint64_t>(file_size, 22 + kMaxComment);
  const std::uint64_t tail_start = file_size - tail_size;
  const std::string tail = TRY(read_at(fd, tail_start, tail_size));
  std::optional<std::size_t> at;
  // Starts where a whole record still fits: a 100-byte tail tests index 78 first and 0 last, and
  // one under 22 bytes tests nothing.
  for (std::size_t i = tail.size() >= 22 ? tail.size() - 22 + 1 : 0; i-- > 0;)
    if (le(tail, i, 4) == kEndOfDirectory) {
      at = i;
      break;
    }
  if (!at) return fail(invalid("Not a zip archive"));
  Directory d{le(tail, *at + 10, 2), le(tail, *at + 16, 4), le(tail, *at + 12, 4)};
  // One saturated field is enough to take all three values from the ZIP64 record.
  const bool zip64 = d.entries == 0xffff || d.offset == 0xffffffff || d.size == 0xffffffff;
  const std::uint64_t end_at = tail_start + *at;
  if (zip64) {
    if (end_at < 20) return fail(invalid("no ZIP64 end of central directory"));
    const std::string locator = TRY(read_at(fd, end_at - 20, 20));
    if (le(locator, 0, 4) != kZip64EndLocator) return fail(invalid("no ZIP64 end of central directory"));
    const std::uint64_t record_at = le(locator, 8, 8);
    if (record_at > file_size || file_size - record_at < 56) return fail(invalid("no ZIP64 end of central directory"));
    const std::string record = TRY(read_at(fd, record_at, 56));
    if (le(record, 0, 4) != kZip64End) return fail(invalid("no ZIP64 end of central directory"));
    d.entries = le(record, 32, 8);
    d.size = le(record, 40, 8);
    d.offset = le(record, 48, 8);
  }
  // Compared by subtraction, because the sum of two 64-bit ZIP64 values could wrap and pass.
  if (d.offset > file_size || d.size > file_size - d.offset) return fail(invalid("central directory outside the archive"));
  return d;
}

}  // namespace

ErrorOr<std::vector<ZipEntrySpan>> read_zip_layout(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return fail(os_error_text(errno));
  const auto file_size = static_cast<std::uint64_t>(st.st_size);
  const Directory dir = TRY(find_directory(fd, file_size));
  const std::string cd = TRY(read_at(fd, dir.offset, dir.size));

  std::vector<ZipEntrySpan> out;
  std::size_t pos = 0;
  for (std::uint64_t i = 0; i < dir.entries; ++i) {
    // pos never exceeds cd.size(), so the subtraction cannot wrap. An inflated entry count fails
    // here once the directory's bytes run out.
    if (cd.size() - pos < 46 || le(cd, pos, 4) != kDirectoryEntry) return fail(invalid("damaged central directory"));
    ZipEntrySpan e;
    e.compressed_size = le(cd, pos + 20, 4);
    e.uncompressed_size = le(cd, pos + 24, 4);
    const std::size_t name_len = le(cd, pos + 28, 2), extra_len = le(cd, pos + 30, 2), comment_len = le(cd, pos + 32, 2);
    e.begin = le(cd, pos + 42, 4);
    if (cd.size() - pos - 46 < name_len + extra_len + comment_len) return fail(invalid("damaged central directory"));
    e.raw_name = cd.substr(pos + 46, name_len);
    // ZIP64: the fields that overflowed come from the extra field, in order.
    std::size_t x = pos + 46 + name_len;
    const std::size_t x_end = x + extra_len;
    while (x_end - x >= 4) {
      const std::uint64_t id = le(cd, x, 2), len = le(cd, x + 2, 2);
      if (x_end - x - 4 < len) break;
      if (id == 0x0001) {
        std::size_t f = x + 4;
        const std::size_t f_end = f + len;
        for (std::uint64_t* field : {&e.uncompressed_size, &e.compressed_size, &e.begin}) {
          // Only saturated fields have a value here: if just begin is 0xffffffff, the first 8
          // bytes belong to it.
          if (*field != 0xffffffff) continue;
          if (f_end - f < 8) return fail(invalid("damaged ZIP64 extra field"));
          *field = le(cd, f, 8);
          f += 8;
        }
      }
      x += 4 + len;
    }
    pos += 46 + name_len + extra_len + comment_len;

    if (e.begin > dir.offset || dir.offset - e.begin < 30) return fail(invalid("entry outside the archive"));
    const std::string local = TRY(read_at(fd, e.begin, 30));
    if (le(local, 0, 4) != kLocalHeader) return fail(invalid("Invalid local file header"));
    // The local header's own name and extra lengths count, as they may differ from the
    // directory's. With begin 100, lengths 5 and 4 and 20 compressed bytes, data starts at 139 and
    // end is 159.
    const std::uint64_t data_at = e.begin + 30 + le(local, 26, 2) + le(local, 28, 2);
    if (data_at > dir.offset || dir.offset - data_at < e.compressed_size)
      return fail(invalid("entry outside the archive"));
    e.end = data_at + e.compressed_size;
    out.push_back(std::move(e));
  }
  return out;
}

// Once sorted by start, an entry overlaps when it begins before the furthest end so far: 0-50 and
// 50-90 merely touch, 0-50 and 40-90 overlap. Sorting a copy keeps the caller's order.
bool entries_overlap(std::vector<ZipEntrySpan> entries) {
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.begin < b.begin; });
  std::uint64_t reached = 0;
  for (const auto& e : entries) {
    if (e.begin < reached) return true;
    reached = std::max(reached, e.end);
  }
  return false;
}

}  // namespace vorla::update
