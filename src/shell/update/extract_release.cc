#include "shell/update/extract_release.h"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "base/unique_fd.h"
#include "shell/update/zip_layout.h"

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

// C0 controls (NUL among them), DEL, and the C1 controls as UTF-8 encodes
// them: no file name of a release holds one.
bool has_control_character(std::string_view name) {
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    if (c < 0x20 || c == 0x7f) return true;
    if (c == 0xc2 && i + 1 < name.size() && static_cast<unsigned char>(name[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(name[i + 1]) <= 0x9f)
      return true;
  }
  return false;
}

// Free bytes of the disk that holds `path`, or of its nearest existing
// parent; none when that cannot be learned.
std::optional<std::uint64_t> free_bytes(std::filesystem::path path) {
  for (;;) {
    struct statvfs st;
    if (::statvfs(path.c_str(), &st) == 0) return std::uint64_t(st.f_bavail) * st.f_frsize;
    if (errno != ENOENT || !path.has_relative_path()) return std::nullopt;
    path = path.parent_path();
  }
}

// One entry that will be written.
struct Planned {
  zip_uint64_t index;
  std::string name;
  std::uint64_t size;  // as declared
};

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
  if (has_control_character(name)) return std::nullopt;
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

ErrorOr<void> extract_release(const std::filesystem::path& archive, const std::filesystem::path& destination,
                              const ExtractLimits& limits) {
  UniqueFd fd(::open(archive.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return fail(os_error_text(errno));
  int err = 0;
  Archive zip(zip_fdopen(fd.get(), 0, &err));
  if (!zip) return fail(zip_error_text(err));
  fd.release();  // the archive owns it now

  // The archive's own layout: names as stored, and where each entry lies.
  UniqueFd layout_fd(::open(archive.c_str(), O_RDONLY | O_CLOEXEC));
  if (layout_fd.get() < 0) return fail(os_error_text(errno));
  const std::vector<ZipEntrySpan> layout = TRY(read_zip_layout(layout_fd.get()));
  const zip_int64_t count = zip_get_num_entries(zip.get(), 0);
  if (count < 0 || static_cast<std::uint64_t>(count) != layout.size())
    return fail("invalid Zip archive: the central directory does not match its end record");
  if (entries_overlap(layout)) return fail("invalid Zip archive: entries overlap");

  // Everything is decided before anything is written.
  std::vector<Planned> plan;
  std::uint64_t total = 0;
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

    // libzip shows a NUL of the stored name as a space: the stored bytes decide.
    if (has_control_character(layout[index].raw_name)) continue;
    const char* raw_name = (st.valid & ZIP_STAT_NAME) ? st.name : nullptr;
    auto name = entry_file_name(raw_name ? std::string_view(raw_name) : std::string_view());
    if (!name) continue;
    const std::uint64_t size = (st.valid & ZIP_STAT_SIZE) ? st.size : layout[index].uncompressed_size;
    if (size > limits.max_total - total)
      return fail("update: the release unpacks to more than " + std::to_string(limits.max_total) + " bytes");
    total += size;
    plan.push_back(Planned{index, std::move(*name), size});
  }
  if (auto free = free_bytes(destination); free && total > *free)
    return fail("update: not enough free space to unpack the release (" + std::to_string(total) + " bytes needed, " +
                std::to_string(*free) + " free)");

  // A refused or failing archive leaves nothing: what was written goes,
  // and the destination too when this job created it.
  std::error_code ec;
  const bool had_destination = std::filesystem::exists(destination, ec);
  std::set<std::string> written;
  auto unpack = [&]() -> ErrorOr<void> {
    std::vector<char> buffer(8 * 1024);
    for (const auto& p : plan) {
      Entry entry(zip_fopen_index(zip.get(), p.index, 0));
      if (!entry) return fail(zip_error_text(zip_get_error(zip.get())));
      auto out = TRY(create_target(destination, p.name));
      // Only a name this job opened is taken back: whatever stood there
      // and was refused (a link) is not ours to remove.
      written.insert(p.name);
      std::uint64_t left = p.size;
      for (;;) {
        zip_int64_t n = zip_fread(entry.get(), buffer.data(), buffer.size());
        if (n < 0) return fail(zip_error_text(zip_file_get_error(entry.get())));
        if (n == 0) break;
        if (static_cast<std::uint64_t>(n) > left)
          return fail("invalid Zip archive: an entry is larger than its declared size");
        left -= static_cast<std::uint64_t>(n);
        TRY(write_all(out.get(), std::string_view(buffer.data(), static_cast<std::size_t>(n))));
      }
      if (left != 0) return fail("invalid Zip archive: an entry is smaller than its declared size");
      TRY(out.close_checked());
    }
    return {};
  };
  if (auto done = unpack(); !done) {
    if (!had_destination) {
      std::filesystem::remove_all(destination, ec);
    } else {
      for (const auto& name : written) ::unlink((destination / name).c_str());
    }
    return done;
  }
  return {};
}

}  // namespace vorla::update
