// The file a run logs to. Several instances may run on one data folder:
// each holds a lock on its own log file for as long as it runs, so that no
// later start moves, cuts or replaces a log that is still being written.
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
};

// The log in the per-user folder `folder`, which must exist. When no
// running instance holds a log there, "vorla.log" moves to "vorla.old.log"
// (replacing it), the logs that instances wrote beside others are removed,
// and a new "vorla.log" is opened. Otherwise nothing there is touched and
// this run logs to a file of its own beside them ("vorla-<pid>.log").
// Starts are serialised by a lock on `folder` itself. None when no file
// can be opened.
std::optional<LogFile> open_folder_log(const std::filesystem::path& folder);

// `path` (--log) as given, unless a running instance holds it: then a file
// of this run's own beside it ("<stem>-<pid><extension>"), since a start
// never cuts a log that is still being written. Nothing is moved.
std::optional<LogFile> open_named_log(const std::filesystem::path& path);

// Whether `name` is that of a log written beside a running instance's
// ("vorla-<pid>.log", or "vorla-<pid>-<n>.log" when that name was taken).
bool is_side_log_name(std::string_view name);

}  // namespace vorla
