// The control-file channel: a test harness writes commands into a file,
// one a line; the host reads it every 250 ms, deletes it, runs each line
// and logs "ctl: <line> -> <outcome>". The log is the only reply.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"

namespace vorla {

// What the lines act on. The application's own actions work on the main
// window and the player; tests use doubles.
class CtlActions {
 public:
  virtual ~CtlActions() = default;
  virtual bool has_main_window() = 0;
  virtual ErrorOr<void> eval_js(const std::string& script) = 0;
  virtual ErrorOr<void> load(const std::string& url) = 0;
  virtual ErrorOr<void> play() = 0;
  virtual ErrorOr<void> stop() = 0;
  virtual ErrorOr<void> pause() = 0;
  virtual ErrorOr<void> seek(double seconds, const std::string& mode) = 0;
  virtual ErrorOr<void> set_volume(double volume) = 0;
  virtual ErrorOr<void> destroy() = 0;
  // Reads a framing record from JSON text and applies it.
  virtual ErrorOr<void> framing(const std::string& json) = 0;
  virtual ErrorOr<void> set_size(std::uint32_t width, std::uint32_t height) = 0;
  virtual ErrorOr<void> set_fullscreen(bool on) = 0;
  // Whether the main window's native handle can be read (the first check
  // of "show" and "children").
  virtual ErrorOr<void> main_handle() = 0;
  // Posts the walk to the main thread; the count is logged there.
  virtual ErrorOr<void> show(const std::string& class_name, bool visible) = 0;
  virtual ErrorOr<void> children() = 0;
  virtual void sleep_ms(std::uint64_t ms) = 0;
};

// Command word and argument: split at the first space; the argument is
// everything after it, untrimmed.
std::pair<std::string, std::string> split_ctl_line(std::string_view line);

// Runs one trimmed, non-empty line.
ErrorOr<void> run_ctl_line(std::string_view line, CtlActions& actions);

// "ctl: {line, cut to 120 characters}{…} -> Ok(())" or "-> Err(\"...\")",
// with every address in it cut to its server (redact_addresses).
std::string ctl_log_line(std::string_view line, const ErrorOr<void>& outcome);

// Runs every non-blank line of a file's text in order, logging each.
void run_ctl_text(std::string_view text, CtlActions& actions);

// One poll: reads the file when it is a regular file (anything else at
// the path is a failed read); when it holds a non-blank UTF-8 text, deletes
// it and runs it. Returns whether it ran anything.
bool poll_ctl_file(const std::filesystem::path& path, CtlActions& actions);

// Polls every 250 ms, forever.
[[noreturn]] void ctl_loop(const std::filesystem::path& path, CtlActions& actions);

// Number parsing of seek, volume and sleep: "{arg}: {reason}" on failure.
ErrorOr<double> ctl_number(std::string_view arg);

// Milliseconds for a sleep line: the fraction dropped, negative and NaN 0,
// too large values the largest count.
std::uint64_t ctl_sleep_millis(double value);

}  // namespace vorla
