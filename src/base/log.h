// The host's one diagnostic channel: timestamped lines to standard error
// and, once opened, to the log file of this run. Callable from any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vorla {

// Writes "[   0.004] message\n" to standard error, then to the log file
// when one is open. Never fails; write errors are ignored.
void write_log_line(std::string_view message);

// Sets the log clock's zero point; only the first call has an effect.
void init_log_clock();

// Opens the log file: `explicit_path` (from --log) as given, or "vorla.log"
// in the per-user "Vorla" folder after moving the previous one to
// "vorla.old.log". The file stays locked while the process runs, and a log
// that a running instance holds is never moved or cut: this run then logs
// beside it (base/log_files.h). Every failure leaves the process without a
// log file.
void open_log_file(const std::optional<std::filesystem::path>& explicit_path);

// Lets go of this run's log as its last act, so that the next start takes
// it as that of a finished run; the file stays open and later lines are
// still written. A run in the per-user folder first settles which log the
// next start keeps as the previous run (base/log_files.h). Only the first
// call acts. Called at the end of the run, and before a restart starts
// its successor.
void release_log_file();

// The path of the open log file, if any.
std::optional<std::filesystem::path> log_path();

// "[{secs:8.3}] {message}" without the line feed; exposed for tests.
std::string format_log_line(double seconds, std::string_view message);

}  // namespace vorla
