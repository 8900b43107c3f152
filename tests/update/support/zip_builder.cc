/*
 * Writes ZIP files with libzip and then edits their bytes by hand, so that tests can get archives
 * libzip itself would not write. The editing functions take a whole archive as a string and return
 * a changed copy, and the file on disk stays as build_zip left it. They find their way from the
 * end record to the central directory and, for a declared size, on to the local header. Offsets
 * are the fixed field positions of the ZIP format, read and written as little-endian numbers.
 */
#include "zip_builder.h"

#include <zip.h>

#include <stdexcept>

#include "temp_dir.h"

namespace vorla::testing {

bool zip_can_bzip2() { return zip_compression_method_supported(ZIP_CM_BZIP2, 1) != 0; }

std::string build_zip(const std::filesystem::path& path, const std::vector<ZipEntry>& entries) {
  int err = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (!za) throw std::runtime_error("zip_open failed");
  for (const auto& e : entries) {
    // The last argument 0 leaves the buffer with the caller. libzip reads it only in zip_close, so
    // `entries` must stay alive and unchanged until then.
    zip_source_t* src = zip_source_buffer(za, e.content.data(), e.content.size(), 0);
    zip_int64_t idx = zip_file_add(za, e.name.c_str(), src, ZIP_FL_ENC_UTF_8);
    if (idx < 0) {
      // zip_file_add takes over the source only when it succeeds, so after a failure it is still
      // ours to free.
      zip_source_free(src);
      // The message belongs to `za`, so it is copied before zip_discard frees the archive.
      std::string msg = zip_strerror(za);
      zip_discard(za);
      throw std::runtime_error("zip_file_add " + e.name + ": " + msg);
    }
    zip_int32_t method = e.method == ZipEntry::Method::Store     ? ZIP_CM_STORE
                         : e.method == ZipEntry::Method::Deflate ? ZIP_CM_DEFLATE
                                                                 : ZIP_CM_BZIP2;
    zip_set_file_compression(za, static_cast<zip_uint64_t>(idx), method, 0);
  }
  if (zip_close(za) != 0) {
    std::string msg = zip_strerror(za);
    // A failed zip_close leaves the archive open, and zip_discard then releases it without
    // writing.
    zip_discard(za);
    throw std::runtime_error("zip_close: " + msg);
  }
  return read_file(path);
}

namespace {

std::uint32_t le32(const std::string& b, std::size_t at) {
  std::uint32_t v = 0;
  // Starts at the highest byte: 10 00 00 00 gives 16. The cast to unsigned char keeps bytes from
  // 0x80 up from being sign-extended into the result.
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + static_cast<std::size_t>(i)]);
  return v;
}
std::uint16_t le16(const std::string& b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) | (static_cast<unsigned char>(b[at + 1]) << 8));
}
void put32(std::string& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xff);
}
void put16(std::string& b, std::size_t at, std::uint16_t v) {
  b[at] = static_cast<char>(v & 0xff);
  b[at + 1] = static_cast<char>(v >> 8);
}

std::size_t end_record(const std::string& zip) {
  // Searches from the back, because entry data may hold the same four bytes earlier.
  std::size_t at = zip.rfind(std::string("PK\x05\x06", 4));
  if (at == std::string::npos) throw std::runtime_error("no end record");
  return at;
}

}  // namespace

std::vector<std::string> central_records(const std::string& zip) {
  const std::size_t end = end_record(zip);
  std::size_t pos = le32(zip, end + 16);
  std::vector<std::string> out;
  for (unsigned i = 0; i < le16(zip, end + 10); ++i) {
    // A record is 46 fixed bytes, then name, extra field and comment, whose lengths stand at 28,
    // 30 and 32. A 9-byte name with nothing after it makes 55.
    const std::size_t len = 46 + le16(zip, pos + 28) + le16(zip, pos + 30) + le16(zip, pos + 32);
    out.push_back(zip.substr(pos, len));
    pos += len;
  }
  return out;
}

std::string with_central_records(const std::string& zip, const std::vector<std::string>& records) {
  const std::size_t end = end_record(zip);
  const std::size_t cd_offset = le32(zip, end + 16);
  std::string out = zip.substr(0, cd_offset);
  std::string cd;
  for (const auto& r : records) cd += r;
  out += cd;
  std::string eocd = zip.substr(end);
  // The entry count is stored twice, for this disk and in total, and both must match the new
  // records.
  put16(eocd, 8, static_cast<std::uint16_t>(records.size()));
  put16(eocd, 10, static_cast<std::uint16_t>(records.size()));
  put32(eocd, 12, static_cast<std::uint32_t>(cd.size()));
  put32(eocd, 16, static_cast<std::uint32_t>(cd_offset));
  return out + eocd;
}

std::string rename_entry(std::string zip, const std::string& from, const std::string& to) {
  // Equal lengths keep every stored offset and name length valid.
  if (from.size() != to.size()) throw std::runtime_error("rename_entry: lengths differ");
  for (std::size_t at = zip.find(from); at != std::string::npos; at = zip.find(from, at + to.size()))
    zip.replace(at, from.size(), to);
  return zip;
}

std::string declare_size(std::string zip, std::size_t index, std::uint32_t size) {
  const std::size_t end = end_record(zip);
  std::size_t pos = le32(zip, end + 16);
  for (std::size_t i = 0; i < index; ++i) pos += 46 + le16(zip, pos + 28) + le16(zip, pos + 30) + le16(zip, pos + 32);
  put32(zip, pos + 24, size);
  // The central record holds the local header's offset at 42, and that header has its own
  // uncompressed size at 22.
  put32(zip, le32(zip, pos + 42) + 22, size);
  return zip;
}

}  // namespace vorla::testing
