// The command line of the host.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vorla {

struct Args {
  std::optional<std::string> autoplay;
  std::optional<double> start;
  std::optional<double> panscan;
  std::optional<double> zoom;
  std::optional<std::filesystem::path> ctl;
  std::optional<std::filesystem::path> log;
  bool transparent_window = false;
  bool framed = false;
  bool proto = false;

  // "Args { autoplay: None, start: Some(1.5), ... }", for the first log line.
  std::string fmt_debug() const;
};

// Reads the arguments after the program name. Unknown arguments are
// ignored; a number that does not read, or a value option given last,
// leaves its field absent.
Args parse_args(const std::vector<std::string>& args);

}  // namespace vorla
