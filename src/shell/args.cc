/*
 * Turns the argument strings into an Args value and renders that value as one line of text.
 * Parsing is a single pass in which a value option also consumes the argument after it, while a
 * flag consumes only itself. The rendering writes an absent option as None and a present one as
 * Some(...), through one small helper for each value type.
 */
#include "shell/args.h"

#include "base/redact.h"
#include "base/text.h"

namespace vorla {
namespace {

std::string debug_opt_text(const std::optional<std::string>& v) {
  return v ? "Some(" + debug_quote(*v) + ")" : "None";
}

std::string debug_opt_path(const std::optional<std::filesystem::path>& v) {
  // A path's bytes need not be valid UTF-8, so they are converted before quoting.
  return v ? "Some(" + debug_quote(utf8_lossy(v->string())) + ")" : "None";
}

std::string debug_opt_f64(const std::optional<double>& v) {
  return v ? "Some(" + debug_f64(*v) + ")" : "None";
}

}  // namespace

std::string Args::fmt_debug() const {
  std::string s = "Args { ";
  // The address is cut as every other log line cuts it: its user
  // information, path and query can carry access tokens.
  s += "autoplay: " + debug_opt_text(autoplay ? std::optional(redact_address(*autoplay)) : std::nullopt);
  s += ", start: " + debug_opt_f64(start);
  s += ", panscan: " + debug_opt_f64(panscan);
  s += ", zoom: " + debug_opt_f64(zoom);
  s += ", ctl: " + debug_opt_path(ctl);
  s += ", log: " + debug_opt_path(log);
  s += std::string(", transparent_window: ") + (transparent_window ? "true" : "false");
  s += std::string(", framed: ") + (framed ? "true" : "false");
  s += std::string(", proto: ") + (proto ? "true" : "false");
  s += " }";
  return s;
}

Args parse_args(const std::vector<std::string>& args) {
  Args out;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // The value of a value option is the next argument, whatever it is.
    const std::string* value = i + 1 < args.size() ? &args[i + 1] : nullptr;
    auto number = [&](std::optional<double>& field) {
      // The field is overwritten even on failure: "--zoom 2 --zoom x" ends with zoom absent.
      field = value ? parse_f64(*value) : std::nullopt;
      // Skips the value even when it did not parse, so it is not then read as an option.
      if (value) ++i;
    };
    if (a == "--autoplay") {
      // "--autoplay --framed" stores "--framed" as the address and leaves framed false, because
      // the value is taken unseen.
      out.autoplay = value ? std::optional<std::string>(*value) : std::nullopt;
      if (value) ++i;
    } else if (a == "--start") {
      number(out.start);
    } else if (a == "--panscan") {
      number(out.panscan);
    } else if (a == "--zoom") {
      number(out.zoom);
    } else if (a == "--ctl") {
      out.ctl = value ? std::optional<std::filesystem::path>(*value) : std::nullopt;
      if (value) ++i;
    } else if (a == "--log") {
      out.log = value ? std::optional<std::filesystem::path>(*value) : std::nullopt;
      if (value) ++i;
    } else if (a == "--transparent-window") {
      out.transparent_window = true;
    } else if (a == "--framed") {
      out.framed = true;
    } else if (a == "--proto") {
      out.proto = true;
    }
  }
  return out;
}

}  // namespace vorla
