// How the application protocol answers a page's request for one of the
// application's own files: path rules, fallbacks and content types.
// Toolkit-free; the webview backend calls serve_asset for every request
// to the application's origin.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/context.h"

namespace weft {

struct ServedAsset {
  std::string key;           // the table key that answered ("/index.html")
  std::string content_type;  // "text/html", "text/javascript", ...
  std::vector<std::uint8_t> body;
};

// Answers `request_path`, the path of the request URL (a query or fragment
// that is still attached is ignored):
//   1. one trailing "/" is removed, then the path is percent-decoded; an
//      empty result becomes "index.html", otherwise one leading "/" goes;
//   2. the key "/" + path is looked up;
//   3. then "/" + path + ".html", "/" + path + "/index.html" and finally
//      "/index.html", so an unknown path serves the entry page.
// None only when not even the entry page exists.
//
// Percent-decoding turns every "%XY" with two hex digits into its byte
// and leaves any other "%" as it is. Dot segments are not resolved: keys
// are only looked up in the table, never in a file system, so "/../x"
// names no stored file and falls back like any unknown path.
std::optional<ServedAsset> serve_asset(const AssetSource& assets, std::string_view request_path);

// The content type for a key by its extension (case-insensitive);
// "application/octet-stream" for an unknown one.
std::string_view content_type_for(std::string_view key);

}  // namespace weft
