/*
 * Builds the loopback link to a torrent's file, running the file name through a filter so that the
 * last path segment needs no percent-encoding.
 */
#include "torrent/stream_url.h"

#include "base/text.h"

namespace vorla::torrent {

std::string stream_url_name(std::string_view file_name) {
  std::string out;
  out.reserve(file_name.size());
  std::size_t pos = 0;
  while (pos < file_name.size()) {
    std::size_t len;
    char32_t c = decode_utf8_at(file_name, pos, len);
    pos += len;
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                c == '-' || c == '_';
    // The cast loses nothing, since a kept character is ASCII. "Film é.mkv" becomes "Film__.mkv":
    // one "_" for the space, one for the two-byte letter.
    out.push_back(keep ? static_cast<char>(c) : '_');
  }
  return out;
}

std::string stream_url(std::string_view addr, std::string_view token, std::string_view hash, std::uint64_t idx,
                       std::string_view file_name) {
  std::string url = "http://";
  url += addr;
  url += '/';
  url += token;
  url += '/';
  url += hash;
  url += '/';
  url += std::to_string(idx);
  url += '/';
  url += stream_url_name(file_name);
  return url;
}

}  // namespace vorla::torrent
