/*
 * Splits an absolute URL into its parts and writes them back in one normal form. parse_url drops
 * the surrounding white space, then cuts from the left: scheme, authority, and from what remains
 * the fragment, the query and the path. Whether the scheme is special decides how slashes, hosts
 * and empty paths are read, so it is settled first. Host, port and fragment are normalised while
 * parsing, whereas user info, path and query stay raw in Url until serialize encodes them. "%" is
 * in none of the encoding sets, so existing escapes pass through and a second encoding changes
 * nothing.
 */
#include "shell/configure/url.h"

#include <arpa/inet.h>

#include <algorithm>
#include <vector>

#include "base/text.h"

namespace vorla::url {
namespace {

constexpr const char* kRelative = "relative URL without a base";
constexpr const char* kEmptyHost = "empty host";
constexpr const char* kInvalidPort = "invalid port number";
constexpr const char* kInvalidIpv4 = "invalid IPv4 address";
constexpr const char* kInvalidIpv6 = "invalid IPv6 address";
constexpr const char* kInvalidDomainChar = "invalid domain character";

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A scheme without a known default, "file" among them, gives none, and parse_url then keeps the
// port as written.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool is_special(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
         scheme == "file";
}

bool forbidden_host_char(unsigned char c) {
  switch (c) {
    case 0x00: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':': case '<':
    case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

// Applied after percent-decoding, so a "%" that is left over, as "%2541" leaves "%41", makes the
// domain fail.
bool forbidden_domain_char(unsigned char c) { return forbidden_host_char(c) || c <= 0x1f || c == '%' || c == 0x7f; }

// One IPv4 part: decimal, "0x" hexadecimal or "0" octal.
std::optional<std::uint64_t> ipv4_number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  int radix = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    radix = 16;
    s.remove_prefix(2);
  } else if (s.size() >= 2 && s[0] == '0') {
    radix = 8;
    s.remove_prefix(1);
  }
  // Only a bare "0x" is empty here, since "0" alone is too short for the octal branch; it counts
  // as zero.
  if (s.empty()) return 0;
  std::uint64_t v = 0;
  for (char c : s) {
    int d = hex_digit_value(c);
    if (d < 0 || d >= radix) return std::nullopt;
    v = v * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(d);
    // Stopping here keeps v below 2^40 before each multiplication, so it cannot wrap however many
    // digits follow.
    if (v > 0xffffffffull * 256) return std::nullopt;  // far out of range either way
  }
  return v;
}

// Decides from the last label alone, one trailing dot ignored, whether a host is treated as IPv4.
// "1.2.3.4." and "a.0x1f" count, "1.2.3.com" does not. Digits alone are enough, so "a.09" goes to
// parse_ipv4 and is refused there instead of passing as a domain.
bool ends_in_number(std::string_view host) {
  std::string_view last = host;
  if (!last.empty() && last.back() == '.') last.remove_suffix(1);
  if (auto dot = last.rfind('.'); dot != std::string_view::npos) last = last.substr(dot + 1);
  if (last.empty()) return false;
  if (std::all_of(last.begin(), last.end(), is_digit)) return true;
  return ipv4_number(last).has_value() && last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X');
}

ErrorOr<std::string> parse_ipv4(std::string_view host) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    auto dot = host.find('.', start);
    parts.push_back(host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (parts.size() > 1 && parts.back().empty()) parts.pop_back();
  if (parts.size() > 4) return fail(kInvalidIpv4);
  std::vector<std::uint64_t> numbers;
  for (auto p : parts) {
    auto n = ipv4_number(p);
    if (!n) return fail(kInvalidIpv4);
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return fail(kInvalidIpv4);
  // The last of n parts may use 5 - n bytes: 2^32 for one part, 2^8 for four. The check for more
  // than four must come first, or the unsigned subtraction could wrap.
  const std::uint64_t limit = std::uint64_t(1) << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return fail(kInvalidIpv4);
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return std::to_string((address >> 24) & 0xff) + "." + std::to_string((address >> 16) & 0xff) + "." +
         std::to_string((address >> 8) & 0xff) + "." + std::to_string(address & 0xff);
}

// Percent-encodes every byte for which `in_set` holds.
template <typename Set>
std::string encode_set(std::string_view s, Set in_set) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (in_set(c)) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xf];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// The C0 control set: controls and every byte outside printable ASCII.
bool in_c0_control_set(unsigned char c) { return c < 0x20 || c > 0x7e; }

// Expects the host text without user info or port. A leading "[" means IPv6 in any scheme;
// otherwise a non-special host stays opaque, and a special one becomes a lower-case domain or a
// dotted IPv4 address.
ErrorOr<std::string> parse_host(std::string_view input, bool special) {
  if (!input.empty() && input.front() == '[') {
    if (input.back() != ']') return fail(kInvalidIpv6);
    std::string inner(input.substr(1, input.size() - 2));
    in6_addr addr;
    if (inet_pton(AF_INET6, inner.c_str(), &addr) != 1) return fail(kInvalidIpv6);
    char buf[INET6_ADDRSTRLEN];
    // Going through the binary form gives all spellings of one address the same text:
    // "[0:0:0:0:0:0:0:1]" becomes "[::1]".
    inet_ntop(AF_INET6, &addr, buf, sizeof buf);
    return '[' + std::string(buf) + ']';
  }
  if (!special) {  // an opaque host: as written, with controls and non-ASCII bytes encoded
    for (unsigned char c : input)
      if (c != '%' && forbidden_host_char(c)) return fail(kInvalidDomainChar);
    return encode_set(input, in_c0_control_set);
  }
  // Decoding comes before the checks so that they see escaped delimiters: "a%2Fb" turns into "a/b"
  // and is refused.
  const std::string domain = ascii_lower(utf8_lossy(percent_decode(input)));
  if (domain.empty()) return fail(kEmptyHost);
  for (unsigned char c : domain)
    if (forbidden_domain_char(c)) return fail(kInvalidDomainChar);
  if (ends_in_number(domain)) return parse_ipv4(domain);
  return domain;
}

// The fragment set: C0 controls, space, '"', '<', '>', '`' and every
// non-ASCII byte (DEL included).
bool in_fragment_set(unsigned char c) { return c <= 0x20 || c == '"' || c == '<' || c == '>' || c == '`' || c >= 0x7f; }

std::string encode_fragment(std::string_view s) { return encode_set(s, in_fragment_set); }

// The query set ("'" too in special schemes) and the path set.
bool in_query_set(unsigned char c) { return c <= 0x20 || c == '"' || c == '#' || c == '<' || c == '>' || c >= 0x7f; }
bool in_path_set(unsigned char c) { return in_query_set(c) || c == '?' || c == '`' || c == '{' || c == '}'; }
// The userinfo set, less ":" so that a "user:password" pair stays one.
bool in_userinfo_set(unsigned char c) {
  return in_path_set(c) || c == '/' || c == ';' || c == '=' || c == '@' || (c >= '[' && c <= '^') || c == '|';
}

}  // namespace

ErrorOr<Url> parse_url(std::string_view input) {
  // Leading and trailing C0 controls and spaces go, and so do tabs and
  // line breaks anywhere.
  while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20) input.remove_prefix(1);
  while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20) input.remove_suffix(1);
  Url url;
  for (char c : input)
    if (c != '\t' && c != '\n' && c != '\r') url.text += c;
  // The pieces cut below are views into url.text, so that string must not change until they have
  // been copied out.
  std::string_view s = url.text;

  if (s.empty() || !is_alpha(s[0])) return fail(kRelative);
  std::size_t colon = 1;
  while (colon < s.size() && (is_alpha(s[colon]) || is_digit(s[colon]) || s[colon] == '+' || s[colon] == '-' ||
                              s[colon] == '.'))
    ++colon;
  if (colon >= s.size() || s[colon] != ':') return fail(kRelative);
  url.scheme = ascii_lower(s.substr(0, colon));
  std::string_view rest = s.substr(colon + 1);
  const bool special = is_special(url.scheme);
  auto is_sep = [special](char c) { return c == '/' || (special && c == '\\'); };

  bool has_authority = false;
  if (special && url.scheme != "file") {
    while (!rest.empty() && is_sep(rest.front())) rest.remove_prefix(1);
    has_authority = true;
  } else if (rest.size() >= 2 && is_sep(rest[0]) && is_sep(rest[1])) {
    rest.remove_prefix(2);
    has_authority = true;
  }

  if (has_authority) {
    std::size_t end = 0;
    while (end < rest.size() && !is_sep(rest[end]) && rest[end] != '?' && rest[end] != '#') ++end;
    std::string_view authority = rest.substr(0, end);
    rest.remove_prefix(end);
    // The last "@" splits, so "a@b@host" has user info "a@b"; serialize writes the inner one as
    // "%40". Cutting this off first also keeps a ":" in it from being taken for a port.
    if (auto at = authority.rfind('@'); at != std::string_view::npos) {
      url.userinfo = std::string(authority.substr(0, at));
      authority.remove_prefix(at + 1);
      if (authority.empty()) return fail(kEmptyHost);
    }
    // The port follows the last ":" outside brackets.
    std::string_view host_text = authority;
    std::optional<std::string_view> port_text;
    const auto close = authority.rfind(']');
    // In "[::1]:8080" the last ":" is at index 5, past the "]" at 4, and starts a port; in "[::1]"
    // it is at 2 and belongs to the address.
    if (auto c = authority.rfind(':'); c != std::string_view::npos && (close == std::string_view::npos || c > close)) {
      host_text = authority.substr(0, c);
      port_text = authority.substr(c + 1);
    }
    if (host_text.empty()) {
      // Only a bare "//" leaves the host empty (file:///p, foo:///p): a
      // host is missing before a ":" or after user info, or the normal
      // form would read as another URL or not at all.
      if ((special && url.scheme != "file") || port_text || url.userinfo) return fail(kEmptyHost);
      url.host = "";
    } else {
      url.host = TRY(parse_host(host_text, special));
    }
    if (port_text && !port_text->empty()) {
      if (!std::all_of(port_text->begin(), port_text->end(), is_digit)) return fail(kInvalidPort);
      std::uint64_t port = 0;
      for (char c : *port_text) {
        port = port * 10 + static_cast<std::uint64_t>(c - '0');
        // Checked after each digit, so a long run of digits cannot wrap the counter, while leading
        // zeros still pass.
        if (port > 65535) return fail(kInvalidPort);
      }
      if (default_port(url.scheme) != port) url.port = static_cast<std::uint16_t>(port);
    }
  }

  // The fragment is cut first because it may contain "?": in "/p#a?b" there is no query.
  const auto hash = rest.find('#');
  if (hash != std::string_view::npos) {
    url.fragment = encode_fragment(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  const auto question = rest.find('?');
  if (question != std::string_view::npos) {
    url.query = std::string(rest.substr(question + 1));
    rest = rest.substr(0, question);
  }
  url.path = std::string(rest);
  if (special) std::replace(url.path.begin(), url.path.end(), '\\', '/');
  if (special && url.path.empty()) url.path = '/';
  return url;
}

std::string serialize(const Url& url) {
  const bool special = is_special(url.scheme);
  std::string out = url.scheme + ":";
  if (url.host) {
    out += "//";
    if (url.userinfo && !url.userinfo->empty()) out += encode_set(*url.userinfo, in_userinfo_set) + "@";
    out += *url.host;
    if (url.port) out += ':' + std::to_string(*url.port);
  } else if (url.path.starts_with("//")) {
    out += "/.";  // keeps a path that starts with "//" from reading as an authority
  }
  if (url.host)
    out += encode_set(url.path, in_path_set);
  else  // an opaque path: only controls and non-ASCII bytes are encoded
    out += encode_set(url.path, in_c0_control_set);
  if (url.query)
    out += '?' + encode_set(*url.query, [special](unsigned char c) { return in_query_set(c) || (special && c == '\''); });
  // Written as it stands, because parse_url has already encoded it.
  if (url.fragment) out += "#" + *url.fragment;
  return out;
}

}  // namespace vorla::url
