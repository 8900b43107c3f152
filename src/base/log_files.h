// The file a run logs to. Several instances may run on one data folder:
// each holds a lock on its own log file for as long as it runs, so that no
// later start moves, cuts or replaces a log that is still being written.
// The previous run is the one that ended last: a run that ends while
// another still runs is nobody's previous run, and the last to end leaves
// its log as "vorla.log" for the next start to move to "vorla.old.log".
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "base/unique_fd.h"

namespace vorla {

// A log file opened for writing, cut to length zero and, when it is a
// regular file, locked for as long as the descriptor stays open.
struct LogFile {
  UniqueFd fd;
  std::filesystem::path path;
  // The per-user folder, for a log opened there rather than named with
  // --log: only such a run's end decides which log the next start keeps.
  std::optional<std::filesystem::path> folder{};
};

// The log in the per-user folder `folder`, which must exist. When no
// running instance holds a log there, the log of the run that ended last
// moves to "vorla.old.log" (replacing it), the other logs of ended runs
// are removed, and a new "vorla.log" is opened. Otherwise nothing there is
// touched and this run logs to a file of its own beside them
// ("vorla-<pid>.log"). Starts and ends are serialised by a lock on
// `folder` itself. None when no file can be opened.
std::optional<LogFile> open_folder_log(const std::filesystem::path& folder);

// The end of a run that logs to `own` in `folder` and holds it through
// `own_fd`. The logs of runs that ended before are removed; so is `own`
// while another instance still runs, which ends later. Otherwise this run
// is the last to end, and `own` becomes "vorla.log". Then it lets go of
// `own`, before a start can look at the folder; `own_fd` stays open.
void end_folder_log(const std::filesystem::path& folder, const std::filesystem::path& own, int own_fd);

// `path` (--log) as given, unless a running instance holds it: then a file
// of this run's own beside it ("<stem>-<pid><extension>", or
// "<stem>.<pid><extension>" where the former would pass for a log that a
// start or an end in the per-user folder may remove), since a start never
// cuts a log that is still being written. Nothing is moved.
std::optional<LogFile> open_named_log(const std::filesystem::path& path);

// Whether `name` is that of a log written beside a running instance's
// ("vorla-<pid>.log", or "vorla-<pid>-<n>.log" when that name was taken).
bool is_side_log_name(std::string_view name);

}  // namespace vorla
