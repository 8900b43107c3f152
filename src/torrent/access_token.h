// The run's access token for stream URLs.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace vorla::torrent {

inline constexpr std::string_view kTokenAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
inline constexpr std::size_t kTokenLength = 32;

// 32 characters drawn uniformly from the alphabet with the system's secure
// random source; fails only when that source does.
ErrorOr<std::string> random_token();

// Byte-for-byte comparison whose time does not depend on where the texts
// differ.
bool token_matches(std::string_view expected, std::string_view given);

}  // namespace vorla::torrent
