/*
 * Stamps each message with the seconds since a zero point set once, then writes it to standard
 * error and, once a file is published, to that file. Opening fills the file globals inside a
 * call_once and raises g_file_set last. Other functions load that flag with acquire before reading
 * them, so the mutex serialises only the file writes.
 */
#include "base/log.h"

#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>

#include "base/folders.h"
#include "base/log_files.h"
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
std::optional<std::filesystem::path> g_file_folder;  // set with g_file_path
std::atomic<bool> g_file_released{false};

}  // namespace

void init_log_clock() {
  std::call_once(g_clock_once, [] { g_start = Clock::now(); });
}

std::string format_log_line(double seconds, std::string_view message) {
  std::string secs = fixed_f64(seconds, 3);
  std::string line = "[";
  // Pads to eight characters: 0.004 gets three spaces, while 12345.678 has nine and gets none. The
  // size test keeps the unsigned subtraction from wrapping.
  if (secs.size() < 8) line.append(8 - secs.size(), ' ');
  line += secs;
  line += "] ";
  line += message;
  return line;
}

void write_log_line(std::string_view message) {
  // Without an earlier call the clock starts here, so the first line reads about 0.000.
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
  // A second call changes nothing: not even a file of its own is made.
  if (g_file_set.load(std::memory_order_acquire)) return;
  std::optional<LogFile> file;
  if (explicit_path) {
    file = open_named_log(*explicit_path);
  } else {
    auto folder = vorla_data_folder();
    if (!folder) return;
    std::error_code ec;
    std::filesystem::create_directories(*folder, ec);
    if (ec || !std::filesystem::is_directory(*folder)) return;
    file = open_folder_log(*folder);
  }
  if (!file) return;
  std::call_once(g_file_once, [&] {
    // Ownership passes to the global: closing the descriptor when `file` is destroyed would also
    // drop its lock.
    g_file_fd = file->fd.release();
    g_file_path = file->path;
    g_file_folder = file->folder;
    g_file_set.store(true, std::memory_order_release);
  });
}

void release_log_file() {
  // The flag test comes first, so a call made before a file is open does not use up the one
  // release.
  if (!g_file_set.load(std::memory_order_acquire) || g_file_released.exchange(true)) return;
  if (g_file_folder) {
    end_folder_log(*g_file_folder, *g_file_path, g_file_fd);
  } else {
    (void)::flock(g_file_fd, LOCK_UN);
  }
}

std::optional<std::filesystem::path> log_path() {
  if (!g_file_set.load(std::memory_order_acquire)) return std::nullopt;
  return g_file_path;
}

}  // namespace vorla
