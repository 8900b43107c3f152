/*
 * Gives a silence detector a file of its own and turns what the filter graph writes there into
 * silencedetect lines. create makes the empty file inside a temporary folder shared by the
 * process, and poll picks up the bytes added since the last call and converts each finished line.
 * Read position, unfinished line and waiting silence end carry over between polls without a lock,
 * so polls of one tap must not overlap.
 */
#include "player/detector_tap.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include "player/strf.h"
#include <mutex>

#include "base/folders.h"

namespace vorla::player {
namespace {

// Characters that pass through a filter graph's option and graph quoting
// unchanged.
bool plain_path(const std::string& path) {
  // A space, colon, comma, quote or non-ASCII byte is enough to refuse the path.
  for (char c : path) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' || c == '.' ||
              c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// Runs its set-up once and keeps the outcome, so a failure is returned again on later calls
// without another try. The mutex stops two first callers from making two folders.
ErrorOr<std::string> private_folder() {
  static std::mutex mutex;
  static std::optional<ErrorOr<std::string>> folder;
  std::lock_guard lock(mutex);
  if (!folder) {
    std::string pattern = (temp_folder() / "vorla-speech-XXXXXX").string();
    // Checked before mkdtemp, so a refused path leaves no folder behind.
    if (!plain_path(pattern)) {
      folder = fail(strf("speech: temporary folder {} cannot be named in a filter graph", temp_folder().string()));
    } else if (char* made = mkdtemp(pattern.data()); !made) {
      folder = fail(strf("speech: {}: {}", pattern, os_error_text(errno)));
    } else {
      folder = std::string(made);
    }
  }
  return *folder;
}

}  // namespace

// A silence end and its duration arrive on separate lines but leave as one. With label "a",
// "lavfi.silence_end=4.5" returns "" and is remembered; "lavfi.silence_duration=1.2" then returns
// "silencedetect@a: silence_end: 4.5 | silence_duration: 1.2".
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
    // A duration with no remembered end has nothing to pair with and is dropped.
    if (!pending_end) return {};
    std::string out = strf("silencedetect@{}: silence_end: {} | silence_duration: {}", label, *pending_end, *v);
    pending_end.reset();
    return out;
  }
  return {};
}

ErrorOr<std::unique_ptr<DetectorTap>> DetectorTap::create(std::string label) {
  // Keeps file names apart when labels repeat, also across threads: live-0.txt, then live-1.txt.
  static std::atomic<std::uint64_t> serial{0};
  std::string folder = TRY(private_folder());
  std::string path = strf("{}/{}-{}.txt", folder, label, serial.fetch_add(1));
  // The label is now part of the path, so the folder's earlier check is not enough.
  if (!plain_path(path)) return fail(strf("speech: detector file {} cannot be named in a filter graph", path));
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return fail(strf("{}: {}", path, os_error_text(errno)));
  ::close(fd);
  return std::make_unique<DetectorTap>(Key{}, std::move(label), std::move(path));
}

DetectorTap::~DetectorTap() { ::unlink(path_.c_str()); }

std::vector<std::string> DetectorTap::poll() {
  std::vector<std::string> out;
  int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return out;
  struct stat st {};
  if (::fstat(fd, &st) == 0) {
    auto size = static_cast<std::uint64_t>(st.st_size);
    // A file shorter than what was already read has been truncated: with offset 900 and size 120,
    // reading restarts at 0. The partial line and waiting end belong to the old contents and must
    // go too.
    if (size < offset_) {
      offset_ = 0;
      partial_.clear();
      end_.reset();
    }
    char buf[8192];
    while (offset_ < size) {
      ssize_t n = ::pread(fd, buf, sizeof buf, static_cast<off_t>(offset_));
      // An error or early end of file stops the reading, but bytes already taken are still split
      // into lines below.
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
    // Keeps the tail after the last newline, so a line caught half written is completed by the
    // next poll.
    partial_.erase(0, start);
  }
  ::close(fd);
  return out;
}

}  // namespace vorla::player
