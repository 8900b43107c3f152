#include "player/speech/detector_tap.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include "player/mpv/strf.h"
#include <mutex>

#include "base/folders.h"

namespace vorla::player {
namespace {

bool plain(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' || c == '.' ||
         c == '-' || c == '_';
}

std::string backslash_all_but_plain(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (!plain(c)) out += '\\';
    out += c;
  }
  return out;
}

}  // namespace

// The folder of this process's detector files, shared by the taps that
// live at the same time; the last one to go removes it, so that a player
// that goes away leaves no folder behind.
class SpeechFolder {
 public:
  explicit SpeechFolder(std::string path) : path_(std::move(path)) {}
  ~SpeechFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  SpeechFolder(const SpeechFolder&) = delete;
  SpeechFolder& operator=(const SpeechFolder&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

namespace {

ErrorOr<std::shared_ptr<SpeechFolder>> private_folder() {
  static std::mutex mutex;
  static std::weak_ptr<SpeechFolder> current;
  std::lock_guard lock(mutex);
  if (auto folder = current.lock()) return folder;
  std::string pattern = (temp_folder() / "vorla-speech-XXXXXX").string();
  char* made = mkdtemp(pattern.data());
  if (!made) return fail(strf("speech: {}: {}", pattern, os_error_text(errno)));
  auto folder = std::make_shared<SpeechFolder>(std::string(made));
  current = folder;
  return folder;
}

}  // namespace

std::string filter_graph_path(std::string_view path) {
  // Once for the option's value (\ ' :), once for the graph (\ ' [ ] , ;);
  // a backslash before any character keeps that character.
  return backslash_all_but_plain(backslash_all_but_plain(path));
}

std::string detector_line_from_metadata(const std::string& label, const std::string& line,
                                        std::optional<std::string>& pending_end) {
  auto value_of = [&](std::string_view key) -> std::optional<std::string> {
    if (line.rfind(key, 0) != 0) return std::nullopt;
    return line.substr(key.size());
  };
  if (auto v = value_of("lavfi.silence_start=")) return strf("silencedetect@{}: silence_start: {}", label, *v);
  if (auto v = value_of("lavfi.silence_end=")) {
    pending_end = *v;
    return {};
  }
  if (auto v = value_of("lavfi.silence_duration=")) {
    if (!pending_end) return {};
    std::string out = strf("silencedetect@{}: silence_end: {} | silence_duration: {}", label, *pending_end, *v);
    pending_end.reset();
    return out;
  }
  return {};
}

ErrorOr<std::unique_ptr<DetectorTap>> DetectorTap::create(std::string label) {
  static std::atomic<std::uint64_t> serial{0};
  auto folder = TRY(private_folder());
  std::string path = strf("{}/{}-{}.txt", folder->path(), label, serial.fetch_add(1));
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return fail(strf("{}: {}", path, os_error_text(errno)));
  ::close(fd);
  return std::make_unique<DetectorTap>(Key{}, std::move(folder), std::move(label), std::move(path));
}

DetectorTap::DetectorTap(Key, std::shared_ptr<SpeechFolder> folder, std::string label, std::string path)
    : folder_(std::move(folder)), label_(std::move(label)), path_(std::move(path)) {}

DetectorTap::~DetectorTap() { ::unlink(path_.c_str()); }

std::string DetectorTap::graph_path() const { return filter_graph_path(path_); }

void DetectorTap::release_read() {
  // The file grows for as long as the film plays; what has been read is
  // given back to the file system (the size stays, so the writer's offset
  // and the truncation check hold). Where holes are not supported the file
  // just keeps its few bytes per event.
  constexpr std::uint64_t kChunk = 64 * 1024;
  std::uint64_t upto = offset_ / kChunk * kChunk;
  if (upto <= released_) return;
  int fd = ::open(path_.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return;
  if (::fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(released_),
                  static_cast<off_t>(upto - released_)) == 0) {
    released_ = upto;
  }
  ::close(fd);
}

std::vector<std::string> DetectorTap::poll() {
  std::vector<std::string> out;
  int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return out;
  struct stat st {};
  if (::fstat(fd, &st) == 0) {
    auto size = static_cast<std::uint64_t>(st.st_size);
    if (size < offset_) {
      offset_ = 0;
      released_ = 0;
      partial_.clear();
      end_.reset();
    }
    char buf[8192];
    while (offset_ < size) {
      ssize_t n = ::pread(fd, buf, sizeof buf, static_cast<off_t>(offset_));
      if (n <= 0) break;
      offset_ += static_cast<std::uint64_t>(n);
      partial_.append(buf, static_cast<std::size_t>(n));
    }
    std::size_t start = 0;
    for (std::size_t nl = partial_.find('\n'); nl != std::string::npos; nl = partial_.find('\n', start)) {
      std::string line = partial_.substr(start, nl - start);
      start = nl + 1;
      if (auto text = detector_line_from_metadata(label_, line, end_); !text.empty()) out.push_back(std::move(text));
    }
    partial_.erase(0, start);
  }
  ::close(fd);
  release_read();
  return out;
}

}  // namespace vorla::player
