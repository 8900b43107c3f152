/*
 * Decides whether an address is an addon link and, if so, gives the addon's own address. The text
 * is parsed first, then handled either by its "catalog" scheme or by its host and fragment. No
 * value means an ordinary navigation, which also covers text that does not parse.
 */
#include "shell/configure/addon_url.h"

#include "base/text.h"
#include "shell/configure/url.h"

#ifndef VORLA_CATALOGUE_DOMAIN
#error "VORLA_CATALOGUE_DOMAIN must be defined by the build"
#endif

namespace vorla::configure {

const char* const kCatalogueDomain = VORLA_CATALOGUE_DOMAIN;

namespace {

// The host must be the domain or end with "." and the domain: a plain
// suffix would let "evil<domain>" pass for the catalogue.
bool on_catalogue_site(std::string_view host, std::string_view domain) {
  // Without the empty check, a host ending in "." would match an empty domain.
  if (domain.empty() || host.size() < domain.size()) return false;
  if (host == domain) return true;
  // For "a.dom" and "dom" the index is 5 - 3 - 1 = 1, the dot.
  return host.size() > domain.size() && host.ends_with(domain) && host[host.size() - domain.size() - 1] == '.';
}

std::optional<std::string> addon_from_fragment(std::string_view fragment) {
  const auto q = fragment.find('?');
  if (q == std::string_view::npos) return std::nullopt;
  std::string_view params = fragment.substr(q + 1);
  // Only the first "addon=" piece counts, even when it does not qualify.
  for (;;) {
    const auto amp = params.find('&');
    std::string_view piece = params.substr(0, amp);
    if (piece.starts_with("addon=")) {
      // Decoding comes after the split at "&", so an encoded "%26" stays inside the value.
      std::string value = utf8_lossy(percent_decode(piece.substr(6)));
      if (!value.starts_with("http")) return std::nullopt;
      if (auto at = value.find("http://"); at != std::string::npos) value.replace(at, 7, "https://");
      return value;
    }
    // Must come before the removal: npos + 1 wraps to 0 and the loop would never end.
    if (amp == std::string_view::npos) return std::nullopt;
    params.remove_prefix(amp + 1);
  }
}

}  // namespace

std::optional<std::string> configured_addon_url(std::string_view text, std::string_view catalogue_domain) {
  auto parsed = url::parse_url(text);
  if (!parsed) return std::nullopt;
  const url::Url& u = *parsed;
  if (u.scheme == "catalog") {
    if (u.text.size() >= 10 && u.text.compare(7, 3, "://") == 0) return "https://" + u.text.substr(10);
    return std::nullopt;
  }
  if (u.host && u.fragment && on_catalogue_site(*u.host, catalogue_domain)) return addon_from_fragment(*u.fragment);
  return std::nullopt;
}

std::optional<std::string> configured_addon_url(std::string_view url) {
  return configured_addon_url(url, kCatalogueDomain);
}

}  // namespace vorla::configure
