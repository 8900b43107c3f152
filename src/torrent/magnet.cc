/*
 * Splits a magnet link at "&", decodes each value and keeps the hash, file index, name and
 * trackers as a request. The hash leaves parse_magnet unchecked: validate_info_hash has to run on
 * it, with the request's hash kind, before engine_magnet can build a link from the result. The
 * request's sources pass through tracker_urls, which turns specs into plain URLs, and
 * engine_magnet encodes those again. The functions share no state beyond the prefix constants.
 */
#include "torrent/magnet.h"

#include "base/text.h"

namespace vorla::torrent {
namespace {

constexpr std::string_view kBtih = "urn:btih:";
constexpr std::string_view kBtmh = "urn:btmh:";
// A btmh's multihash of a SHA-256 digest: the code 0x12, the length 0x20.
constexpr std::string_view kBtmhSha256 = "urn:btmh:1220";

// Takes lower-case digits only, so callers lower-case the text first.
bool is_hex(std::string_view text, std::size_t digits) {
  if (text.size() != digits) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// A btih in RFC 4648 base32 (lower-cased, no padding): 32 characters that
// spell the hash's 20 bytes.
std::optional<std::string> base32_hash(std::string_view text) {
  if (text.size() != 32) return std::nullopt;
  std::string out;
  std::uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    std::uint32_t value;
    if (c >= 'a' && c <= 'z') {
      value = static_cast<std::uint32_t>(c - 'a');
    } else if (c >= '2' && c <= '7') {
      value = static_cast<std::uint32_t>(c - '2' + 26);
    } else {
      return std::nullopt;
    }
    // Each character adds five bits, and a byte is taken once eight are waiting. For "mf", 12 and
    // 5 give 389 with count 10; count drops to 2 and 389 >> 2 is 97, the byte "a". Older bits
    // shifted out at the top have been written by then, since at most 12 are ever pending. 32
    // characters make 160 bits, so none are left over.
    bits = (bits << 5) | value;
    count += 5;
    if (count >= 8) {
      count -= 8;
      out.push_back(static_cast<char>((bits >> count) & 0xff));
    }
  }
  return out;
}

// "xt", or "xt." and a number: numbered keys list several "xt" values.
bool is_xt_key(std::string_view key) {
  if (key == "xt") return true;
  // A bare "xt." has no number and is not an xt key.
  if (!key.starts_with("xt.") || key.size() == 3) return false;
  for (char c : key.substr(3))
    if (c < '0' || c > '9') return false;
  return true;
}

struct XtValue {
  HashKind kind;
  std::string hash;  // a btih's without its prefix, a btmh whole
};

// What one decoded "xt" value names, read as the hash check reads hashes
// (white space trimmed, letter case ignored), so that no value passes for
// one kind here and another there. None for another kind of URN.
std::optional<XtValue> read_xt(std::string_view value) {
  std::string_view text = trim_unicode(value);
  if (iequals_ascii(text.substr(0, kBtih.size()), kBtih))
    return XtValue{HashKind::btih, std::string(text.substr(kBtih.size()))};
  if (iequals_ascii(text.substr(0, kBtmh.size()), kBtmh)) return XtValue{HashKind::btmh, std::string(text)};
  // Must come after both known prefixes, which also start with "urn:", and before the fallback,
  // which would take any other URN as a btih.
  if (iequals_ascii(text.substr(0, 4), "urn:")) return std::nullopt;
  return XtValue{HashKind::btih, std::string(text)};
}

}  // namespace

std::string decode_magnet_value(std::string_view raw) {
  std::string bytes;
  bytes.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    // An escape needs two more characters: "%41" becomes "A", while a "%4" at the end falls
    // through and is copied as it stands.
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
  std::string btih;
  std::optional<std::string> btmh;
  for (;;) {
    std::size_t amp = query.find('&');
    std::string_view piece = query.substr(0, amp);
    std::size_t eq = piece.find('=');
    std::string_view key = piece.substr(0, eq);
    // Decoded only after the split, so an escaped "&" or "=" (%26, %3D) stays inside its value. A
    // key without "=" gets an empty value.
    std::string value = eq == std::string_view::npos ? std::string() : decode_magnet_value(piece.substr(eq + 1));
    if (is_xt_key(key)) {
      if (auto xt = read_xt(value)) {
        if (xt->kind == HashKind::btmh) {
          btmh = std::move(xt->hash);
        } else {
          btih = std::move(xt->hash);
        }
      }
    } else if (key == "so") {
      // "so=3,5" gives 3; without a comma, find returns npos and the whole value is read.
      request.file_index = parse_decimal_u64(std::string_view(value).substr(0, value.find(',')));
    } else if (key == "dn") {
      request.name = std::move(value);
    } else if (key == "tr") {
      request.sources.push_back("tracker:" + value);
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  // The choice waits until the loop has ended, so the btih wins wherever it stands in the link.
  if (!btih.empty()) {
    request.info_hash = std::move(btih);
  } else if (btmh) {
    request.info_hash = std::move(*btmh);
    request.hash_kind = HashKind::btmh;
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

// Keeps the order and any duplicates; specs that yield no URL are dropped.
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
    // Where char is signed, a byte from 0x80 up would be negative and index kHex out of bounds.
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

std::string engine_magnet(const InfoHash& hash, const std::vector<std::string>& trackers) {
  std::string text = "magnet:?xt=";
  // With a v2 hash the key is only its first 20 bytes, so the link has to carry the full digest.
  text += hash.v2 ? std::string(kBtmhSha256) + *hash.v2 : "urn:btih:" + hash.key;
  for (const auto& url : trackers) {
    text += "&tr=";
    text += encode_tracker_url(url);
  }
  return text;
}

ErrorOr<InfoHash> validate_info_hash(std::string_view raw, HashKind kind) {
  std::string text = ascii_lower(trim_unicode(raw));
  if (kind == HashKind::btih) {
    if (is_hex(text, 40)) return InfoHash{text, std::nullopt};
    // Written back as hexadecimal, so both spellings of one hash give the same key. The lengths,
    // 40 and 32, keep the two forms apart.
    if (auto bytes = base32_hash(text)) return InfoHash{hex_lower(*bytes), std::nullopt};
  } else if (text.starts_with(kBtmhSha256)) {
    std::string v2 = text.substr(kBtmhSha256.size());
    // 40 of the 64 digits are the first 20 of the digest's 32 bytes.
    if (is_hex(v2, 64)) return InfoHash{v2.substr(0, 40), v2};
  }
  return fail("invalid info hash " + cut_with_ellipsis(text));
}

}  // namespace vorla::torrent
