#include "shell/update/extract_release.h"

#include <fcntl.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <memory>
#include <utility>
#include <vector>

#include "base/unique_fd.h"

namespace vorla::update {
namespace {

struct ArchiveCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct EntryCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};
using Archive = std::unique_ptr<zip_t, ArchiveCloser>;
using Entry = std::unique_ptr<zip_file_t, EntryCloser>;

// The ZIP reader's texts for a libzip error.
std::string zip_error_text(zip_error_t* error) {
  const int code = zip_error_code_zip(error);
  const int sys = zip_error_code_system(error);
  switch (code) {
    case ZIP_ER_CRC: return "Invalid checksum";
    case ZIP_ER_COMPNOTSUPP: return "unsupported Zip archive: Compression method not supported";
    case ZIP_ER_ENCRNOTSUPP:
    case ZIP_ER_NOPASSWD:
    case ZIP_ER_WRONGPASSWD: return "unsupported Zip archive: Password required to decrypt file";
    case ZIP_ER_MULTIDISK: return "unsupported Zip archive: Support for multi-disk files is not implemented";
    case ZIP_ER_READ:
    case ZIP_ER_SEEK:
    case ZIP_ER_OPEN:
    case ZIP_ER_TELL:
      if (zip_error_system_type(error) == ZIP_ET_SYS && sys != 0) return os_error_text(sys);
      break;
    case ZIP_ER_MEMORY: return os_error_text(ENOMEM);
    default: break;
  }
  return std::string("invalid Zip archive: ") + zip_error_strerror(error);
}

std::string zip_error_text(int code) {
  zip_error_t e;
  zip_error_init_with_code(&e, code);
  std::string text = zip_error_text(&e);
  zip_error_fini(&e);
  return text;
}

bool is_separator(char c) { return c == '/' || c == '\\'; }

ErrorOr<UniqueFd> create_target(const std::filesystem::path& destination, const std::string& name) {
  const auto target = destination / name;
  // O_NOFOLLOW: a file of the archive is never written through a link.
  const int flags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW;
  int fd = ::open(target.c_str(), flags, 0644);
  if (fd >= 0) return UniqueFd(fd);
  std::error_code ec;
  std::filesystem::create_directories(destination, ec);
  if (ec) return fail(os_error_text(ec.value()));
  fd = ::open(target.c_str(), flags, 0644);
  if (fd < 0) return fail(os_error_text(errno));
  return UniqueFd(fd);
}

}  // namespace

std::optional<std::string> entry_file_name(std::string_view name) {
  if (name.find('\0') != std::string_view::npos) return std::nullopt;
  if (name.empty()) return std::nullopt;
  // A drive ("C:") or a root ("/x", "\\server\x") makes the name absolute.
  if (name.size() >= 2 && name[1] == ':' && ((name[0] | 0x20) >= 'a' && (name[0] | 0x20) <= 'z'))
    return std::nullopt;
  if (is_separator(name.front())) return std::nullopt;
  int depth = 0;
  std::string_view last;
  std::size_t i = 0;
  while (i < name.size()) {
    std::size_t j = i;
    while (j < name.size() && !is_separator(name[j])) ++j;
    std::string_view part = name.substr(i, j - i);
    if (!part.empty()) {
      if (part == "..") {
        if (--depth < 0) return std::nullopt;
      } else if (part != ".") {
        ++depth;
      }
      last = part;
    }
    i = j + 1;
  }
  if (last.empty() || last == "." || last == "..") return std::nullopt;
  if (is_separator(name.back())) return std::nullopt;  // a folder entry
  return std::string(last);
}

ErrorOr<void> extract_release(const std::filesystem::path& archive, const std::filesystem::path& destination) {
  UniqueFd fd(::open(archive.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return fail(os_error_text(errno));
  int err = 0;
  Archive zip(zip_fdopen(fd.get(), 0, &err));
  if (!zip) return fail(zip_error_text(err));
  fd.release();  // the archive owns it now

  const zip_int64_t count = zip_get_num_entries(zip.get(), 0);
  std::vector<char> buffer(8 * 1024);
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(zip.get(), index, 0, &st) != 0) return fail(zip_error_text(zip_get_error(zip.get())));
    if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE)
      return fail(zip_error_text(ZIP_ER_ENCRNOTSUPP));
    // libzip may read more methods than these; a release uses only these.
    if ((st.valid & ZIP_STAT_COMP_METHOD) && st.comp_method != ZIP_CM_STORE && st.comp_method != ZIP_CM_DEFLATE)
      return fail(zip_error_text(ZIP_ER_COMPNOTSUPP));
    Entry entry(zip_fopen_index(zip.get(), index, 0));
    if (!entry) return fail(zip_error_text(zip_get_error(zip.get())));

    const char* raw_name = (st.valid & ZIP_STAT_NAME) ? st.name : nullptr;
    auto name = entry_file_name(raw_name ? std::string_view(raw_name) : std::string_view());
    if (!name) continue;

    auto out = TRY(create_target(destination, *name));
    for (;;) {
      zip_int64_t n = zip_fread(entry.get(), buffer.data(), buffer.size());
      if (n < 0) return fail(zip_error_text(zip_file_get_error(entry.get())));
      if (n == 0) break;
      TRY(write_all(out.get(), std::string_view(buffer.data(), static_cast<std::size_t>(n))));
    }
    TRY(out.close_checked());
  }
  return {};
}

}  // namespace vorla::update
