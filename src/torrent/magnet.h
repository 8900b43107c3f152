// Reading magnet links into what an open needs, and the source specs that
// say where peers may be found.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace vorla::torrent {

// The BitTorrent hash an "xt" value names.
enum class HashKind { btih, btmh };

struct OpenRequest {
  // The last btih "xt" value, decoded and trimmed, without its "urn:btih:";
  // not yet validated. A btmh value (kept whole) counts only when no btih
  // gives a non-empty one: a hybrid torrent's link names both hashes. "xt.1",
  // "xt.2", ... count as "xt"; values that name another kind of URN
  // ("urn:sha1:", as multi-network links carry) are passed over, and a value
  // that names no URN at all is taken as a btih.
  std::string info_hash;
  HashKind hash_kind = HashKind::btih;
  // From the last "so" value: its text before the first ",", read as a number.
  std::optional<std::uint64_t> file_index;
  // The decoded value of the last "dn".
  std::optional<std::string> name;
  // One "tracker:{url}" spec per "tr", in link order.
  std::vector<std::string> sources;
};

// Fails with "not a magnet URI" or "magnet without btih".
ErrorOr<OpenRequest> parse_magnet(std::string_view magnet);

// Percent-decodes one parameter value ("+" is a space, undecodable "%" is
// kept) and reads the bytes as UTF-8 with invalid sequences replaced.
std::string decode_magnet_value(std::string_view raw);

// "tracker:{url}" -> url; "dht:..." -> none; another spec holding "://" is a
// tracker URL as a whole; anything else -> none.
std::optional<std::string> parse_source_spec(std::string_view spec);

std::vector<std::string> tracker_urls(const std::vector<std::string>& specs);

// Every byte other than an ASCII letter, digit or "-_.~" becomes "%XX".
std::string encode_tracker_url(std::string_view url);

// A torrent as an open names it.
struct InfoHash {
  // 40 lower-case hexadecimal digits: the v1 hash, or for a torrent named by
  // its v2 hash alone that hash cut to 20 bytes, as libtorrent keys it. The
  // torrent map's key, the stream URL's hash and the reply's "infoHash".
  std::string key = {};
  // The 64 digits of the v2 hash when the link named only that.
  std::optional<std::string> v2 = {};
};

// "magnet:?xt=urn:btih:{key}" (or "xt=urn:btmh:1220{v2}") followed by
// "&tr={encoded}" per tracker.
std::string engine_magnet(const InfoHash& hash, const std::vector<std::string>& trackers);

// Trims white space and lower-cases ASCII letters, then reads a btih's 40
// hexadecimal digits or base32 (32 characters), or a btmh's "urn:btmh:1220"
// followed by 64 hexadecimal digits; otherwise "invalid info hash {trimmed,
// lower-cased}". `kind` is the request's: the hash's kind is read once, from
// its "xt" value.
ErrorOr<InfoHash> validate_info_hash(std::string_view raw, HashKind kind);

}  // namespace vorla::torrent
