/*
 * Turns a page's request path into one embedded file with its content type. serve_asset normalises
 * the path into a table key, then asks the AssetSource for that key and its fallbacks in order,
 * stopping at the first hit. content_type_for picks the type by a linear scan of a constant table,
 * and nothing is kept between calls.
 */
#include "platform/asset_protocol.h"

#include <array>
#include <utility>

#include "base/text.h"

namespace weft {
namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 26> kTypes{{
    {"html", "text/html"},
    {"htm", "text/html"},
    {"js", "text/javascript"},  // module scripts need a script type
    {"mjs", "text/javascript"},
    {"css", "text/css"},
    {"json", "application/json"},
    {"map", "application/json"},
    {"webmanifest", "application/manifest+json"},
    {"wasm", "application/wasm"},
    {"woff2", "font/woff2"},
    {"woff", "font/woff"},
    {"ttf", "font/ttf"},
    {"otf", "font/otf"},
    {"png", "image/png"},
    {"webp", "image/webp"},
    {"svg", "image/svg+xml"},
    {"ico", "image/x-icon"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
    {"avif", "image/avif"},
    {"txt", "text/plain"},
    {"xml", "application/xml"},
    {"mp4", "video/mp4"},
    {"webm", "video/webm"},
    {"mp3", "audio/mpeg"},
}};

}  // namespace

// The returned view points at a string literal, so it stays valid after `key` is gone.
std::string_view content_type_for(std::string_view key) {
  const std::size_t slash = key.rfind('/');
  // Only the last segment counts, so the dot in "/v1.2/readme" does not start an extension.
  const std::string_view name = slash == std::string_view::npos ? key : key.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  const std::string_view ext = name.substr(dot + 1);
  for (const auto& [e, type] : kTypes) {
    if (vorla::iequals_ascii(e, ext)) return type;
  }
  return "application/octet-stream";
}

std::optional<ServedAsset> serve_asset(const AssetSource& assets, std::string_view request_path) {
  // Cutting before decoding keeps an encoded "%3F" as part of the file name.
  std::string_view raw = request_path.substr(0, request_path.find_first_of("?#"));
  if (raw.ends_with('/')) raw.remove_suffix(1);
  std::string path = vorla::percent_decode(raw);
  if (path.empty()) {
    path = "index.html";
  } else if (path.front() == '/') {
    path.erase(0, 1);
  }

  // A slash can still lead here: "//a.js" lost one above and is looked up as "/a.js".
  const std::string key = path.starts_with('/') ? path : "/" + path;
  const std::string candidates[] = {key, key + ".html", key + "/index.html", "/index.html"};
  for (const std::string& candidate : candidates) {
    if (auto body = assets.get(candidate)) {
      // The type follows the key that answered, so "/about" served from "/about.html" is
      // text/html.
      return ServedAsset{candidate, std::string(content_type_for(candidate)), std::move(*body)};
    }
  }
  return std::nullopt;
}

}  // namespace weft
