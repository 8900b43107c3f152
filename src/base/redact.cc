#include "base/redact.h"

#include "base/text.h"

namespace vorla {
namespace {

// The host ends where a path, a query or a fragment begins (a backslash
// begins a path in the special schemes); any run ends at white space or a
// quote.
bool ends_run(char32_t c) { return is_unicode_whitespace(c) || c == '\'' || c == '"'; }
bool ends_host(char32_t c) { return ends_run(c) || c == '/' || c == '?' || c == '#' || c == '\\'; }

std::size_t find_end(std::string_view text, std::size_t pos, bool (*stop)(char32_t)) {
  while (pos < text.size()) {
    std::size_t len;
    if (stop(decode_utf8_at(text, pos, len))) break;
    pos += len;
  }
  return pos;
}

}  // namespace

std::string redact_addresses(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::string_view rest = text;
  for (;;) {
    std::size_t scheme = rest.find("://");
    std::size_t magnet = rest.find("magnet:?");
    if (scheme == std::string_view::npos && magnet == std::string_view::npos) {
      out.append(rest);
      return out;
    }
    std::size_t p = std::min(scheme, magnet);
    out.append(rest.substr(0, p));
    if (p == magnet) {
      out += "magnet:";
      out += kEllipsis;
      rest = rest.substr(find_end(rest, p, ends_run));
      continue;
    }
    out += "://";
    std::size_t host_start = p + 3;
    std::size_t host_end = find_end(rest, host_start, ends_host);
    std::string_view host = rest.substr(host_start, host_end - host_start);
    if (std::size_t at = host.rfind('@'); at != std::string_view::npos) host = host.substr(at + 1);
    out.append(host);
    std::size_t run_end = find_end(rest, host_end, ends_run);
    if (run_end > host_end) {
      out += "/";
      out += kEllipsis;
    }
    rest = rest.substr(run_end);
  }
}

}  // namespace vorla
