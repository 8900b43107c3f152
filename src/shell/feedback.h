// The facts a feedback report carries: version, system and the redacted
// log of this run and the one before.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vorla {

struct FeedbackContext {
  std::string version;
  std::string os;
  std::string log;
};

inline constexpr std::size_t kLogTailLimit = 163840;

// Gathers the report from the log files of this and the previous run.
FeedbackContext feedback_context();

// The previous run's log next to `current` and the current one, joined
// with their header lines; exposed for tests.
std::string feedback_log_text(const std::optional<std::filesystem::path>& current);

// The last `limit` bytes of a file as text (invalid UTF-8 replaced), or
// none when it cannot be read.
std::optional<std::string> read_log_tail(const std::filesystem::path& path, std::size_t limit);

// "linux x86_64": the system's name and architecture.
std::string os_description();

}  // namespace vorla
