// Remote file identity: the size and a 64-bit hash of a media file's first
// and last 64 KiB, read with two range requests, and its name as far as
// the answers tell it.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace vorla::fileid {

struct FileIdentity {
  std::optional<std::string> hash;      // 16 lower-case hex digits; none below 131072 bytes
  std::uint64_t size = 0;               // from the first answer's Content-Range
  std::optional<std::string> filename;  // from Content-Disposition or the final URL
};

struct FileIdOptions {
  std::chrono::milliseconds timeout{20000};           // per request, body included
  std::optional<std::filesystem::path> ca_file;       // tests only
};

// Sends the range requests with the caller's headers (in key order, after
// Range). Failures: "no range support (HTTP {})", "no Content-Range size",
// or the HTTP client's text ("builder error" for headers that are no valid
// HTTP, before anything is sent).
ErrorOr<FileIdentity> file_id(const std::string& url, const std::map<std::string, std::string>& headers);
ErrorOr<FileIdentity> file_id(const std::string& url, const std::map<std::string, std::string>& headers,
                              const FileIdOptions& options);

// The total size in a Content-Range value: the digits after its last "/"
// (the whole value without one), an optional leading "+".
std::optional<std::uint64_t> content_range_size(std::string_view value);

// The file name: the first "filename=" part of Content-Disposition, else
// the final URL's last path segment, percent-decoded, when it holds a ".".
std::optional<std::string> file_name_of(std::optional<std::string_view> content_disposition,
                                        std::string_view final_url);

}  // namespace vorla::fileid
