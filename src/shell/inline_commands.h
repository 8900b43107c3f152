// The small commands the router answers itself on the main thread.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "shell/args.h"

namespace vorla {

// Writes "ui: " and the first 400 characters of `line` to the log.
void ui_log(std::string_view line);

// Starts a program found on PATH with one argument and does not wait for
// it; it holds none of the host's descriptors beyond the standard three.
// Fails with the system's text. Replaceable in tests.
using ProcessStarter = std::function<ErrorOr<void>(const std::string& program, const std::string& argument)>;
ErrorOr<void> start_detached(const std::string& program, const std::string& argument);

// Opens an https page in the user's browser (xdg-open); "only https pages"
// for anything else.
ErrorOr<void> open_url(const std::string& url, const ProcessStarter& start = start_detached);

// The reply of shell_args: keys in the order autoplay, start, panscan,
// zoom; numbers that are not finite are null.
nlohmann::ordered_json shell_args_reply(const Args& args);

}  // namespace vorla
