#include "shell/import/pavix_settings.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "base/folders.h"
#include "base/text.h"
#include "base/unique_fd.h"

namespace vorla::import {
namespace {

struct DirCloser {
  void operator()(DIR* d) const { closedir(d); }
};

// The text after the name's last ".", when something stands before it.
bool has_properties_extension(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  return name.substr(dot + 1) == "properties";
}

// The whole file when it is a regular file of valid UTF-8 and at most
// kMaxSettingsFileBytes long. Opened without blocking, so a FIFO or device
// under a matching name cannot hold us.
std::optional<std::string> read_regular_text(int dir_fd, const char* name) {
  UniqueFd fd(::openat(dir_fd, name, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (fd.get() < 0) return std::nullopt;
  struct stat st;
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  if (static_cast<std::uint64_t>(st.st_size) > kMaxSettingsFileBytes) return std::nullopt;
  std::string text;
  char buf[16 * 1024];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
    if (text.size() > kMaxSettingsFileBytes) return std::nullopt;  // grew while being read
  }
  if (!is_valid_utf8(text)) return std::nullopt;
  return text;
}

}  // namespace

std::optional<std::vector<SettingsFile>> settings_files_in(const std::filesystem::path& folder) {
  std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.c_str()));
  if (!dir) return std::nullopt;
  std::vector<SettingsFile> files;
  while (dirent* entry = ::readdir(dir.get())) {
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (!has_properties_extension(name)) continue;
    auto text = read_regular_text(::dirfd(dir.get()), entry->d_name);
    if (!text) continue;
    files.push_back(SettingsFile{utf8_lossy(name), std::move(*text)});
  }
  if (files.empty()) return std::nullopt;
  return files;
}

std::optional<std::vector<SettingsFile>> pavix_settings() {
  auto base = roaming_app_data();
  if (!base) return std::nullopt;
  return settings_files_in(*base / "Pavix");
}

}  // namespace vorla::import
