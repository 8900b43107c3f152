// The setup hook: connects the already created main window to the rest of
// the host once, before any other event.
#pragma once

#include <filesystem>
#include <optional>

#include "base/error.h"
#include "platform/app.h"

namespace vorla {

struct SetupOptions {
  std::optional<std::filesystem::path> ctl;
  bool proto_page = false;
};

ErrorOr<void> setup_main_window(const weft::AppHandle& app, const SetupOptions& options);

// Ends the process with a fatal start-up message (exit code 101).
[[noreturn]] void fatal(const std::string& message);

}  // namespace vorla
