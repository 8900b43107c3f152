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

struct OpenRequest {
  // The last "xt" value, decoded, without a leading "urn:btih:"; not yet validated.
  std::string info_hash;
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

// "magnet:?xt=urn:btih:{hash}" followed by "&tr={encoded}" per tracker.
std::string engine_magnet(std::string_view info_hash, const std::vector<std::string>& trackers);

// Trims white space, lower-cases ASCII letters and requires 40 hexadecimal
// digits; otherwise "invalid info hash {trimmed, lower-cased}".
ErrorOr<std::string> validate_info_hash(std::string_view raw);

}  // namespace vorla::torrent
