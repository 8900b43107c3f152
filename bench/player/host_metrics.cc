/*
 * Takes process figures from /proc and the dropped-frame count from the page by way of the host's
 * log. One listing of processes serves both the search for the host and the walk down to its
 * descendants. CPU time counts from the start of a process, so a span is the difference of two
 * readings.
 */
#include "host_metrics.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

namespace vorla::bench {

using testing_support::Host;

namespace {

// Every process with its parent: (pid, ppid).
std::vector<std::pair<int, int>> processes() {
  std::vector<std::pair<int, int>> out;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    std::getline(stat, line);
    // The command name stands in parentheses and may itself hold spaces or a ')', so the last one
    // ends it: "42 (a) b) S 7" gives state S and parent 7. A process that ended meanwhile leaves
    // an empty line and is skipped.
    auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    std::string state;
    int ppid = 0;
    rest >> state >> ppid;
    out.emplace_back(std::stoi(name), ppid);
  }
  return out;
}

}  // namespace

// The host: our child whose executable is the host under test.
std::optional<int> host_pid() {
  const char* other = std::getenv("VORLA_BENCH_HOST");
  // The exe link in /proc holds a resolved path, so symlinks are resolved here too before
  // comparing.
  auto exe = std::filesystem::canonical(other ? std::filesystem::path(other) : vorla::testing_support::host_executable());
  for (auto [pid, ppid] : processes()) {
    std::error_code ec;
    if (ppid == ::getpid() && std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec) == exe)
      return pid;
  }
  return std::nullopt;
}

// User plus system CPU seconds of a process.
double cpu_seconds(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  std::istringstream rest(line.substr(line.rfind(')') + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  // Counting starts at 3 because the process id and name were cut off; 14 and 15 are clock ticks,
  // so 250 + 50 at 100 per second make 3.0 s.
  for (int i = 3; i <= 15; ++i) {
    rest >> field;
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  return double(utime + stime) / double(::sysconf(_SC_CLK_TCK));
}

// Works on one snapshot, so processes started later are absent; pid itself is not included.
std::vector<int> descendants(int pid) {
  auto parent_of = processes();
  std::vector<int> out;
  std::vector<int> queue = {pid};
  while (!queue.empty()) {
    int p = queue.back();
    queue.pop_back();
    for (auto [child, parent] : parent_of) {
      if (parent == p) {
        out.push_back(child);
        queue.push_back(child);
      }
    }
  }
  return out;
}

// The page's last "droppedFrames", as the state events carried it.
std::optional<long> dropped_frames(Host& host, int serial) {
  // Each reading needs a new serial: the search takes the first match in the log, so a repeated
  // one would return the old count.
  std::string tag = "drops" + std::to_string(serial);
  host.eval_and_log(tag, "window.__drops");
  if (!host.wait_for_log("ui: " + tag + ": ")) return std::nullopt;
  std::smatch m;
  std::string log = host.log();
  if (!std::regex_search(log, m, std::regex("ui: " + tag + R"(: \{"ok":(\d+)\})"))) return std::nullopt;
  return std::stol(m[1]);
}

// An existing file is reused by name alone, so changed encoding settings need a new name.
std::filesystem::path bench_video_720p30() {
  auto file = std::filesystem::temp_directory_path() / "vorla-bench-720p30-40s.mp4";
  if (std::filesystem::exists(file)) return file;
  std::string make = "ffmpeg -y -loglevel error -f lavfi -i testsrc2=size=1280x720:rate=30:duration=40 "
                     "-c:v libx264 -preset veryfast -g 60 -pix_fmt yuv420p " + file.string();
  if (std::system(make.c_str()) != 0) return {};
  return file;
}

}  // namespace vorla::bench
