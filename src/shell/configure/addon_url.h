// Which navigations of the addon configure window are addon links: the
// catalogue app's "catalog://" links, and pages of the catalogue site that
// carry the addon's URL in their fragment ("#/addons?addon=<url>").
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vorla::configure {

// The catalogue site's domain, a build setting.
extern const char* const kCatalogueDomain;

// The addon URL a navigation to `url` stands for, or none. A catalogue page
// is one whose host is the domain itself or a name under it.
std::optional<std::string> configured_addon_url(std::string_view url);
std::optional<std::string> configured_addon_url(std::string_view url, std::string_view catalogue_domain);

}  // namespace vorla::configure
