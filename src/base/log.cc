#include "base/log.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>

#include "base/folders.h"
#include "base/text.h"
#include "base/unique_fd.h"

namespace vorla {
namespace {

using Clock = std::chrono::steady_clock;

std::once_flag g_clock_once;
Clock::time_point g_start;

std::once_flag g_file_once;
std::mutex g_file_mutex;
int g_file_fd = -1;  // written only inside g_file_once
std::atomic<bool> g_file_set{false};
std::optional<std::filesystem::path> g_file_path;

}  // namespace

void init_log_clock() {
  std::call_once(g_clock_once, [] { g_start = Clock::now(); });
}

std::string format_log_line(double seconds, std::string_view message) {
  std::string secs = fixed_f64(seconds, 3);
  std::string line = "[";
  if (secs.size() < 8) line.append(8 - secs.size(), ' ');
  line += secs;
  line += "] ";
  line += message;
  return line;
}

void write_log_line(std::string_view message) {
  init_log_clock();
  auto elapsed = Clock::now() - g_start;
  auto whole = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed - whole);
  double seconds = static_cast<double>(whole.count()) + static_cast<double>(nanos.count()) / 1e9;
  std::string line = format_log_line(seconds, message);
  line += '\n';
  (void)write_all(STDERR_FILENO, line);
  if (g_file_set.load(std::memory_order_acquire)) {
    std::lock_guard<std::mutex> lock(g_file_mutex);
    (void)write_all(g_file_fd, line);  // a failed write only misses the file
  }
}

void open_log_file(const std::optional<std::filesystem::path>& explicit_path) {
  namespace fs = std::filesystem;
  fs::path path;
  if (explicit_path) {
    path = *explicit_path;
  } else {
    auto folder = vorla_data_folder();
    if (!folder) return;
    std::error_code ec;
    fs::create_directories(*folder, ec);
    if (ec || !fs::is_directory(*folder)) return;
    fs::rename(*folder / "vorla.log", *folder / "vorla.old.log", ec);
    path = *folder / "vorla.log";
  }
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;
  bool taken = false;
  std::call_once(g_file_once, [&] {
    g_file_fd = fd;
    g_file_path = path;
    taken = true;
    g_file_set.store(true, std::memory_order_release);
  });
  if (!taken) ::close(fd);
}

std::optional<std::filesystem::path> log_path() {
  if (!g_file_set.load(std::memory_order_acquire)) return std::nullopt;
  return g_file_path;
}

}  // namespace vorla
