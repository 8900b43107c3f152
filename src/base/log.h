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

// Lets the next start take this run's log as that of a finished run; the
// file stays open and is still written. For a process that starts its
// successor before it ends (a restart after an update).
void unlock_log_file();

// The path of the open log file, if any.
std::optional<std::filesystem::path> log_path();

// "[{secs:8.3}] {message}" without the line feed; exposed for tests.
std::string format_log_line(double seconds, std::string_view message);

}  // namespace vorla
