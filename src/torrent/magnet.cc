#include "torrent/magnet.h"

#include "base/text.h"

namespace vorla::torrent {

std::string decode_magnet_value(std::string_view raw) {
  std::string bytes;
  bytes.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if (c == '%' && i + 2 < raw.size()) {
      int hi = hex_digit_value(raw[i + 1]), lo = hex_digit_value(raw[i + 2]);
      if (hi >= 0 && lo >= 0) {
        bytes.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
      bytes.push_back('%');
    } else if (c == '+') {
      bytes.push_back(' ');
    } else {
      bytes.push_back(c);
    }
  }
  return utf8_lossy(bytes);
}

ErrorOr<OpenRequest> parse_magnet(std::string_view magnet) {
  constexpr std::string_view kPrefix = "magnet:?";
  if (!magnet.starts_with(kPrefix)) return fail("not a magnet URI");
  std::string_view query = magnet.substr(kPrefix.size());
  OpenRequest request;
  for (;;) {
    std::size_t amp = query.find('&');
    std::string_view piece = query.substr(0, amp);
    std::size_t eq = piece.find('=');
    std::string_view key = piece.substr(0, eq);
    std::string value = eq == std::string_view::npos ? std::string() : decode_magnet_value(piece.substr(eq + 1));
    if (key == "xt") {
      constexpr std::string_view kBtih = "urn:btih:";
      request.info_hash = value.starts_with(kBtih) ? value.substr(kBtih.size()) : value;
    } else if (key == "so") {
      request.file_index = parse_decimal_u64(std::string_view(value).substr(0, value.find(',')));
    } else if (key == "dn") {
      request.name = std::move(value);
    } else if (key == "tr") {
      request.sources.push_back("tracker:" + value);
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  if (request.info_hash.empty()) return fail("magnet without btih");
  return request;
}

std::optional<std::string> parse_source_spec(std::string_view spec) {
  std::size_t colon = spec.find(':');
  if (colon != std::string_view::npos) {
    std::string_view kind = spec.substr(0, colon);
    if (kind == "tracker") return std::string(spec.substr(colon + 1));
    if (kind == "dht") return std::nullopt;
  }
  if (spec.find("://") != std::string_view::npos) return std::string(spec);
  return std::nullopt;
}

std::vector<std::string> tracker_urls(const std::vector<std::string>& specs) {
  std::vector<std::string> urls;
  for (const auto& spec : specs)
    if (auto url = parse_source_spec(spec)) urls.push_back(std::move(*url));
  return urls;
}

std::string encode_tracker_url(std::string_view url) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(url.size() * 3);
  for (char c : url) {
    auto b = static_cast<unsigned char>(c);
    bool keep = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '-' ||
                b == '_' || b == '.' || b == '~';
    if (keep) {
      out.push_back(c);
    } else {
      out.push_back('%');
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 15]);
    }
  }
  return out;
}

std::string engine_magnet(std::string_view info_hash, const std::vector<std::string>& trackers) {
  std::string text = "magnet:?xt=urn:btih:";
  text += info_hash;
  for (const auto& url : trackers) {
    text += "&tr=";
    text += encode_tracker_url(url);
  }
  return text;
}

ErrorOr<std::string> validate_info_hash(std::string_view raw) {
  std::string hash = ascii_lower(trim_unicode(raw));
  bool ok = hash.size() == 40;
  for (char c : hash) ok = ok && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
  if (!ok) return fail("invalid info hash " + cut_with_ellipsis(hash));
  return hash;
}

}  // namespace vorla::torrent
