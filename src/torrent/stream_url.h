// The loopback URL under which the streaming server serves a torrent's file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vorla::torrent {

// Every character other than an ASCII letter, digit, ".", "-" or "_" becomes
// one "_" (a multi-byte character counts as one).
std::string stream_url_name(std::string_view file_name);

// "http://{addr}/{token}/{hash}/{idx}/{stream_url_name(file_name)}"
std::string stream_url(std::string_view addr, std::string_view token, std::string_view hash, std::uint64_t idx,
                       std::string_view file_name);

}  // namespace vorla::torrent
