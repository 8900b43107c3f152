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
    zip_source_t* src = zip_source_buffer(za, e.content.data(), e.content.size(), 0);
    zip_int64_t idx = zip_file_add(za, e.name.c_str(), src, ZIP_FL_ENC_UTF_8);
    if (idx < 0) {
      zip_source_free(src);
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
    zip_discard(za);
    throw std::runtime_error("zip_close: " + msg);
  }
  return read_file(path);
}

}  // namespace vorla::testing
