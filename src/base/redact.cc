#include "base/redact.h"

#include <algorithm>
#include <deque>
#include <mutex>
#include <utility>
#include <vector>

#include "base/text.h"

namespace vorla {
namespace {

constexpr std::size_t kNotedAddresses = 64;

bool is_quote(char32_t c) { return c == '\'' || c == '"'; }

// The host ends where a path, a query or a fragment begins (a backslash
// begins a path in the special schemes).
bool ends_host(char32_t c) { return c == '/' || c == '?' || c == '#' || c == '\\'; }

bool is_scheme_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
         c == '.';
}

// The quote right in front of an address that starts at `start`, or 0.
char32_t opening_quote(std::string_view text, std::size_t start) {
  if (start == 0) return 0;
  char c = text[start - 1];
  return c == '\'' || c == '"' ? static_cast<char32_t>(c) : 0;
}

// A quote inside an address that is not its own closes a quoted text
// around it only when nothing of the address can follow.
bool closes_around(std::string_view text, std::size_t after) {
  if (after >= text.size()) return true;
  std::size_t len;
  char32_t c = decode_utf8_at(text, after, len);
  return is_unicode_whitespace(c) || c == ')' || c == ']' || c == '}' || c == ',' || c == ';';
}

// Where an address whose text goes on at `pos` ends.
std::size_t address_end(std::string_view text, std::size_t pos, char32_t quote) {
  while (pos < text.size()) {
    std::size_t len;
    char32_t c = decode_utf8_at(text, pos, len);
    if (quote ? c == quote : is_unicode_whitespace(c) || (is_quote(c) && closes_around(text, pos + len))) break;
    pos += len;
  }
  return pos;
}

// "//host[:port]" without user information, and "/…" when anything
// follows the host; `rest` is what follows the "://".
void append_server(std::string& out, std::string_view rest) {
  std::size_t host_end = 0;
  while (host_end < rest.size()) {
    std::size_t len;
    if (ends_host(decode_utf8_at(rest, host_end, len))) break;
    host_end += len;
  }
  std::string_view host = rest.substr(0, host_end);
  if (std::size_t at = host.rfind('@'); at != std::string_view::npos) host = host.substr(at + 1);
  out += "://";
  out.append(host);
  if (host_end < rest.size()) {
    out += "/";
    out += kEllipsis;
  }
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// A magnet link goes whole: its trackers and peers are addresses too.
void append_cut_magnet(std::string& out) {
  out += "magnet:";
  out += kEllipsis;
}

std::string redact_pattern(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::string_view rest = text;
  for (;;) {
    std::size_t scheme = rest.find("://");
    std::size_t magnet = find_magnet_link(rest);
    if (scheme == std::string_view::npos && magnet == std::string_view::npos) {
      out.append(rest);
      return out;
    }
    std::size_t p = std::min(scheme, magnet);
    out.append(rest.substr(0, p));
    if (p == magnet) {
      append_cut_magnet(out);
      rest = rest.substr(address_end(rest, p, opening_quote(rest, p)));
      continue;
    }
    std::size_t start = p;
    while (start > 0 && is_scheme_char(rest[start - 1])) --start;
    std::size_t end = address_end(rest, p + 3, opening_quote(rest, start));
    append_server(out, rest.substr(p + 3, end - p - 3));
    rest = rest.substr(end);
  }
}

// The noted addresses, latest last. Never destroyed: a detached thread may
// still log while exit() runs the static destructors.
struct Noted {
  std::mutex mutex;
  std::deque<std::string> addresses;
};

Noted& noted() {
  static Noted* n = new Noted;
  return *n;
}

// Every noted address in `text` cut whole. A noted address can be the
// start of a longer one (a link with more trackers): the cut goes on to
// where the pattern would end that address, so no tail is left. Overlapping
// ones are cut as their union: cutting only one of them would let the
// other's tail through.
std::string cut_noted(std::string_view text) {
  std::vector<std::pair<std::size_t, std::size_t>> found;  // start, end
  {
    Noted& n = noted();
    std::lock_guard lock(n.mutex);
    for (const auto& a : n.addresses) {
      for (std::size_t p = text.find(a); p != std::string_view::npos; p = text.find(a, p + 1)) {
        found.emplace_back(p, address_end(text, p + a.size(), opening_quote(text, p)));
      }
    }
  }
  if (found.empty()) return std::string(text);
  std::sort(found.begin(), found.end());
  std::string out;
  std::size_t done = 0;
  for (std::size_t i = 0; i < found.size();) {
    auto [start, end] = found[i];
    for (++i; i < found.size() && found[i].first < end; ++i) end = std::max(end, found[i].second);
    out.append(text.substr(done, start - done));
    out += redact_address(text.substr(start, end - start));
    done = end;
  }
  out.append(text.substr(done));
  return out;
}

}  // namespace

std::size_t find_magnet_link(std::string_view text, std::size_t from) {
  constexpr std::string_view kMagnet = "magnet:?";
  for (std::size_t p = text.find_first_of("mM", from); p != std::string_view::npos; p = text.find_first_of("mM", p + 1)) {
    if (text.size() - p < kMagnet.size()) break;
    std::size_t i = 1;
    while (i < kMagnet.size() && ascii_lower(text[p + i]) == kMagnet[i]) ++i;
    if (i == kMagnet.size()) return p;
  }
  return std::string_view::npos;
}

std::string redact_address(std::string_view address) {
  std::size_t p = address.find("://");
  // A magnet link's trackers (its "tr" values, plain or percent-encoded)
  // and its peers go with it, as in redact_addresses.
  if (std::size_t magnet = find_magnet_link(address); magnet < p) {
    std::string out(address.substr(0, magnet));
    append_cut_magnet(out);
    return out;
  }
  if (p == std::string_view::npos) return std::string(address);
  std::string out(address.substr(0, p));
  append_server(out, address.substr(p + 3));
  return out;
}

void note_loaded_address(std::string_view address) {
  // Only an address with something after its server hides anything.
  if (redact_address(address) == address) return;
  Noted& n = noted();
  std::lock_guard lock(n.mutex);
  auto known = std::find(n.addresses.begin(), n.addresses.end(), address);
  if (known != n.addresses.end()) n.addresses.erase(known);
  n.addresses.emplace_back(address);
  if (n.addresses.size() > kNotedAddresses) n.addresses.pop_front();
}

std::string redact_addresses(std::string_view text) { return redact_pattern(cut_noted(text)); }

}  // namespace vorla
