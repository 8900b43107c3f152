#include "shell/inline_commands.h"

#include <cmath>
#include <nlohmann/json.hpp>

#include "base/log.h"
#include "base/spawn.h"
#include "base/text.h"

namespace vorla {

// The page's own text, but never a line break: a page must not be able to
// write what looks like a line of the host.
void ui_log(std::string_view line) { write_log_line("ui: " + escape_controls(truncate_chars(line, 400))); }

ErrorOr<void> start_detached(const std::string& program, const std::string& argument) {
  return spawn_detached({program, argument}, ProgramLookup::SearchPath);
}

ErrorOr<void> open_url(const std::string& url, const ProcessStarter& start) {
  if (url.size() < 8 || url.compare(0, 8, "https://") != 0) return fail("only https pages");
  for (char c : url)
    if (c == '"' || c == '\'' || c == ' ' || c == '\n') return fail("only https pages");
  // No shell is involved: the URL is the program's single argument.
  return start("xdg-open", url);
}

nlohmann::ordered_json shell_args_reply(const Args& args) {
  auto number = [](const std::optional<double>& v) {
    return v && std::isfinite(*v) ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
  };
  nlohmann::ordered_json out;
  out["autoplay"] = args.autoplay ? nlohmann::ordered_json(*args.autoplay) : nlohmann::ordered_json(nullptr);
  out["start"] = number(args.start);
  out["panscan"] = number(args.panscan);
  out["zoom"] = number(args.zoom);
  return out;
}

}  // namespace vorla
