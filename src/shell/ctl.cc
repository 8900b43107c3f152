#include "shell/ctl.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <exception>
#include <optional>
#include <thread>
#include <vector>

#include "base/log.h"
#include "base/redact.h"
#include "base/text.h"
#include "base/unique_fd.h"

namespace vorla {
namespace {

bool is_blank(std::string_view text) { return trim_unicode(text).empty(); }

// An unsigned 32-bit decimal: optional "+", digits only, no overflow.
std::optional<std::uint32_t> parse_u32(std::string_view token) {
  auto value = parse_decimal_u64(token);
  if (!value || *value > 0xFFFFFFFFull) return std::nullopt;
  return static_cast<std::uint32_t>(*value);
}

// White-space separated tokens (Unicode white space).
std::vector<std::string_view> tokens(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t pos = 0, start = std::string_view::npos;
  while (pos < text.size()) {
    std::size_t len;
    char32_t c = decode_utf8_at(text, pos, len);
    if (is_unicode_whitespace(c)) {
      if (start != std::string_view::npos) out.push_back(text.substr(start, pos - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = pos;
    }
    pos += len;
  }
  if (start != std::string_view::npos) out.push_back(text.substr(start));
  return out;
}

}  // namespace

std::pair<std::string, std::string> split_ctl_line(std::string_view line) {
  std::size_t space = line.find(' ');
  if (space == std::string_view::npos) return {std::string(line), std::string()};
  return {std::string(line.substr(0, space)), std::string(line.substr(space + 1))};
}

ErrorOr<double> ctl_number(std::string_view arg) {
  std::string reason;
  auto value = parse_f64(trim_unicode(arg), &reason);
  if (!value) return fail(std::string(arg) + ": " + reason);
  return *value;
}

std::uint64_t ctl_sleep_millis(double value) {
  if (std::isnan(value) || value <= 0) return 0;
  if (value >= 18446744073709551616.0) return UINT64_MAX;
  return static_cast<std::uint64_t>(value);
}

ErrorOr<void> run_ctl_line(std::string_view line, CtlActions& actions) {
  auto [word, arg] = split_ctl_line(line);
  if (!actions.has_main_window()) return fail("no main window");
  if (word == "js") return actions.eval_js(arg);
  if (word == "load") return actions.load(arg);
  if (word == "play") return actions.play();
  if (word == "stop") return actions.stop();
  if (word == "pause") return actions.pause();
  if (word == "seek") {
    std::string mode = !arg.empty() && (arg[0] == '+' || arg[0] == '-') ? "relative" : "absolute";
    double seconds = TRY(ctl_number(arg));
    return actions.seek(seconds, mode);
  }
  if (word == "volume") return actions.set_volume(TRY(ctl_number(arg)));
  if (word == "sleep") {
    actions.sleep_ms(ctl_sleep_millis(TRY(ctl_number(arg))));
    return {};
  }
  if (word == "size") {
    auto parts = tokens(arg);
    std::optional<std::uint32_t> w, h;
    if (parts.size() >= 2) w = parse_u32(parts[0]), h = parse_u32(parts[1]);
    if (!w || !h) return fail("size <w> <h>");
    return actions.set_size(*w, *h);
  }
  if (word == "show") {
    TRY(actions.main_handle());
    std::size_t last = arg.rfind(' ');
    if (last == std::string::npos) return fail("show <class> 0|1");
    std::string class_name = arg.substr(0, last);
    bool visible = trim_unicode(std::string_view(arg).substr(last + 1)) == "1";
    return actions.show(class_name, visible);
  }
  if (word == "children") {
    TRY(actions.main_handle());
    return actions.children();
  }
  if (word == "fullscreen") return actions.set_fullscreen(trim_unicode(arg) == "1");
  if (word == "destroy") return actions.destroy();
  if (word == "framing") return actions.framing(arg);
  return fail("unknown ctl command " + word);
}

std::string ctl_log_line(std::string_view line, const ErrorOr<void>& outcome) {
  // A load line's URL, or one inside a js line, shows only its server; a
  // load line's argument is one URL, spaces and quotes included.
  auto [word, arg] = split_ctl_line(line);
  std::string shown = word == "load" ? std::string(line.substr(0, 5)) + redact_address(arg) : redact_addresses(line);
  std::string out = "ctl: " + cut_with_ellipsis(shown, 120);
  out += " -> ";
  out += outcome ? std::string("Ok(())") : "Err(" + debug_quote(redact_addresses(outcome.error())) + ")";
  return out;
}

void run_ctl_text(std::string_view text, CtlActions& actions) {
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = trim_unicode(text.substr(start, end - start));
    if (!line.empty()) write_log_line(ctl_log_line(line, run_ctl_line(line, actions)));
    start = end + 1;
  }
}

namespace {

// The whole content of a regular file, or nothing. The open never waits (a
// FIFO without a writer) and the type is checked on the open descriptor,
// so a folder, a FIFO or a device at the path is a failed read.
std::optional<std::string> read_regular_file(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!fd.valid()) return std::nullopt;
  struct stat st;
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  std::string text;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n == 0) return text;
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    text.append(buffer, static_cast<std::size_t>(n));
  }
}

}  // namespace

bool poll_ctl_file(const std::filesystem::path& path, CtlActions& actions) {
  auto text = read_regular_file(path);
  if (!text || !is_valid_utf8(*text) || is_blank(*text)) return false;
  // unlink, not remove: whatever replaced the file meanwhile, a folder is
  // never taken away.
  (void)::unlink(path.c_str());
  run_ctl_text(*text, actions);
  return true;
}

void ctl_loop(const std::filesystem::path& path, CtlActions& actions) {
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    // The channel lives as long as the process: a failure inside one poll
    // must not end it, nor the process with it.
    try {
      poll_ctl_file(path, actions);
    } catch (const std::exception& e) {
      write_log_line(std::string("ctl: ") + e.what());
    }
  }
}

}  // namespace vorla
