// Runs the real host executable on a private Xvfb display for end-to-end
// tests, drives it through its control file and reads its log.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vorla::testing_support {

// A private X server on a display number that the server found free;
// display() is empty when none started.
class Xvfb {
 public:
  Xvfb();
  ~Xvfb();
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

// How the child's standard descriptors are set up: output and errors to
// the output file, or the unfriendly surroundings a host must survive.
enum class StdStreams {
  Output,       // 1 and 2 to the output file
  Closed,       // 0, 1 and 2 closed
  BrokenPipe,   // 1 and 2 a pipe whose reading end is already closed
};

// A child process whose output goes to a file.
class Process {
 public:
  // `cwd`: the working folder; empty: this process's.
  Process(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
          const std::filesystem::path& output, StdStreams streams = StdStreams::Output,
          const std::filesystem::path& cwd = {});
  ~Process();
  pid_t pid() const { return pid_; }
  // The exit code once it has ended (within `timeout`, stretched by the
  // time factor); none otherwise.
  std::optional<int> wait(std::chrono::milliseconds timeout);
  void terminate();

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// Every member has its default, so a test names only the ones it sets.
struct HostOptions {
  std::vector<std::string> args{};
  std::map<std::string, std::string> env{};
  std::string display{};  // an existing X display; empty: a private Xvfb
  std::filesystem::path executable{};  // empty: the host under test
  StdStreams streams = StdStreams::Output;
  std::filesystem::path cwd{};  // the working folder; empty: the test's
  // false: no "--log" (the host logs to its data folder), and log() reads
  // the host's standard error, which has every line too.
  bool log_option = true;
};

class Host {
 public:
  explicit Host(HostOptions options = {});
  ~Host();

  // Writes a batch of control lines once the previous one was taken.
  void send(const std::vector<std::string>& lines);
  // Waits until the log holds `text` (for `timeout`, stretched by the time
  // factor); returns whether it does.
  bool wait_for_log(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(20));
  std::string log() const;
  // Waits until `n` lines of the log contain `text` (for `timeout`,
  // stretched by the time factor); returns whether they do.
  bool wait_for_lines(const std::string& text, std::size_t n,
                      std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // Lines of the log that contain `text`.
  std::vector<std::string> log_lines_with(const std::string& text) const;
  std::optional<int> wait_exit(std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    return process_->wait(timeout);
  }
  const std::filesystem::path& dir() const { return dir_; }
  pid_t pid() const { return process_->pid(); }
  const std::string& display() const { return display_; }
  // Runs a script in the page that logs the result of an expression
  // through ui_log as "<tag>: <JSON of the value or 'error: ...'>".
  void eval_and_log(const std::string& tag, const std::string& promise_expression);

 private:
  std::filesystem::path dir_;
  std::filesystem::path log_;
  std::optional<Xvfb> xvfb_;
  std::string display_;
  std::optional<Process> process_;
};

// The host executable under test.
std::filesystem::path host_executable();

// Writes an H.264 video of one colour ("blue"), `size` pixels ("320x180")
// and `seconds` long to `file` with ffmpeg; false when that fails.
bool make_solid_video(const std::filesystem::path& file, const std::string& colour, const std::string& size,
                      int seconds);

// A PNG screenshot of the whole display, read back as RGB pixels.
struct Screenshot {
  int width = 0, height = 0;
  std::vector<unsigned char> rgb;
  unsigned char at(int x, int y, int channel) const { return rgb[(std::size_t(y) * width + x) * 3 + channel]; }
};
std::optional<Screenshot> take_screenshot(const std::string& display, const std::filesystem::path& scratch);

}  // namespace vorla::testing_support
