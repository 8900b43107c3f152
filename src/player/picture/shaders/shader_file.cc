/*
 * Keeps a shader text on disk under a name derived from its hash, so changed text gets a new name
 * and unchanged text reuses its file. A write first makes the folder, then checks what lies at the
 * path, and only on a mismatch puts a new file there. A failed write comes back as an error that
 * names the file.
 */
#include "player/picture/shaders/shader_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <system_error>
#include <vector>

#include "base/folders.h"
#include "base/unique_fd.h"
#include "player/picture/shaders/fnv1a.h"

namespace vorla::shaders {
namespace fs = std::filesystem;

std::string hex16(std::uint64_t v) {
  // 16 digits and the closing null; 255 gives 00000000000000ff.
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(v));
  return buf;
}

std::string shader_file_name(std::string_view name, std::string_view text) {
  std::string s = "vorla-";
  s += name;
  s += "-";
  s += hex16(fnv1a_64(text));
  s += ".glsl";
  return s;
}

ErrorOr<fs::path> shader_folder() {
  auto base = vorla_data_folder();
  if (!base) return fail("no per-user data folder (LOCALAPPDATA, XDG_DATA_HOME and HOME unset)");
  return *base / "shaders";
}

namespace {

// True when `path` is a plain file whose content hashes like `text`.
// Anything unreadable counts as different and is rewritten.
bool holds_text(const fs::path& path, std::string_view text) {
  // O_NOFOLLOW: a link in place of the file is replaced, never followed.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (fd.get() < 0) return false;
  struct stat st;
  // O_NONBLOCK lets the open return at once on a FIFO, which is then turned down here along with
  // folders and devices.
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  // Cheap test first; it also caps the buffer below at the length of the text.
  if (static_cast<std::uint64_t>(st.st_size) != text.size()) return false;
  std::string content(text.size(), '\0');
  std::size_t done = 0;
  while (done < content.size()) {
    ssize_t n = ::read(fd.get(), content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // Zero here means the file shrank after fstat, so it counts as different.
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return fnv1a_64(content) == fnv1a_64(text);
}

// Writes `text` to a fresh temporary file beside `path` and renames it over
// `path`; returns the system's error text on failure.
ErrorOr<void> replace_file(const fs::path& path, std::string_view text) {
  std::string tmpl = path.string() + ".XXXXXX";
  // mkostemp writes the chosen name into its argument, so it needs a mutable, null-terminated
  // buffer.
  std::vector<char> name(tmpl.begin(), tmpl.end());
  name.push_back('\0');
  UniqueFd fd(::mkostemp(name.data(), O_CLOEXEC));
  if (fd.get() < 0) return fail(os_error_text(errno));
  auto written = write_all(fd.get(), text);
  // Closed even after a failed write, but the first error wins; a close error can be the only sign
  // of a lost write.
  if (auto closed = fd.close_checked(); !closed && written) written = closed;
  if (written && ::rename(name.data(), path.c_str()) != 0) written = fail(os_error_text(errno));
  if (!written) ::unlink(name.data());
  return written;
}

}  // namespace

ErrorOr<fs::path> write_shader_file_in(const fs::path& folder, std::string_view name,
                                       std::string_view text) {
  fs::path path = folder / shader_file_name(name, text);
  auto failed = [&](const std::string& why) { return fail("writing " + path.string() + ": " + why); };
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return failed(os_error_text(ec.value()));
  if (holds_text(path, text)) return path;
  auto replaced = replace_file(path, text);
  if (!replaced) return failed(replaced.error());
  return path;
}

ErrorOr<fs::path> write_shader_file(std::string_view name, std::string_view text) {
  auto folder = shader_folder();
  if (!folder) return fail("writing " + shader_file_name(name, text) + ": " + folder.error());
  return write_shader_file_in(*folder, name, text);
}

}  // namespace vorla::shaders
