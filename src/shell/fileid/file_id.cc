/*
 * Identifies a remote file by size, name and hash without downloading a large one whole. file_id
 * asks for the first 64 KiB, reads the total size from Content-Range and the name, if there is
 * one, from the headers or the URL, and feeds the body to an IdentityHash. From 128 KiB up it also
 * requests the last 64 KiB and adds that to the same hash, whose hex text goes into the result.
 * Smaller files return before the hash is stored. A failed request, status check or size check
 * ends the whole call with an error.
 */
#include "shell/fileid/file_id.h"

#include <algorithm>

#include "base/text.h"
#include "shell/configure/url.h"
#include "shell/fileid/identity_hash.h"
#include "shell/update/http_client.h"

namespace vorla::fileid {
namespace {

constexpr std::uint64_t kChunk = 65536;
// Twice kChunk, so the head and tail ranges cannot overlap and the subtraction for the tail offset
// cannot go below zero.
constexpr std::uint64_t kMinHashedSize = 131072;

bool visible_ascii(std::string_view v) {
  return std::all_of(v.begin(), v.end(), [](char c) { return c == '\t' || (c >= 0x20 && c <= 0x7e); });
}

std::string_view trim_ascii_space(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

// Web URLs as the URL standard reads them: the HTTP client sends the text
// as it stands, so "/dir\\x.mkv" would ask for a path with a backslash in
// it. Anything that is no http(s) URL goes as given, for the client's own
// error text.
std::string request_url(const std::string& url) {
  auto parsed = url::parse_url(url);
  if (!parsed || (parsed->scheme != "http" && parsed->scheme != "https")) return url;
  return url::serialize(*parsed);
}

ErrorOr<http::Response> range_request(const http::Client& client, const std::string& url,
                                      const std::map<std::string, std::string>& headers, const std::string& range) {
  auto request = client.get(url);
  request.header("Range", range);
  for (const auto& [name, value] : headers) request.header(name, value);  // std::map: ascending key order
  return request.send();
}

ErrorOr<void> check_partial(const http::Response& response) {
  if (response.status() != 206) return fail("no range support (HTTP " + http::status_text(response.status()) + ")");
  return {};
}

// Marks the start of a new body in the hash, then adds the pieces as they arrive, so the body is
// not collected here first. A chunk without a value means the end.
ErrorOr<void> hash_body(http::Response& response, IdentityHash& hash) {
  hash.begin_body();
  for (;;) {
    auto piece = TRY(response.chunk());
    if (!piece) return {};
    hash.add(*piece);
  }
}

}  // namespace

// The total stands after the last "/": "bytes 0-65535/200000" gives 200000. An unknown total,
// written "*", gives none, and file_id then fails.
std::optional<std::uint64_t> content_range_size(std::string_view value) {
  if (!visible_ascii(value)) return std::nullopt;
  if (auto slash = value.rfind('/'); slash != std::string_view::npos) value.remove_prefix(slash + 1);
  return parse_decimal_u64(value);
}

// Prefers the first "filename=" part of the header, without its outer quotes, to the last path
// segment of final_url. A "filename*=" part does not match and is passed over.
std::optional<std::string> file_name_of(std::optional<std::string_view> disposition, std::string_view final_url) {
  if (disposition && visible_ascii(*disposition)) {
    std::string_view rest = *disposition;
    for (;;) {
      const auto semi = rest.find(';');
      std::string_view part = trim_ascii_space(rest.substr(0, semi));
      if (part.starts_with("filename=")) {
        part.remove_prefix(9);
        while (!part.empty() && part.front() == '"') part.remove_prefix(1);
        while (!part.empty() && part.back() == '"') part.remove_suffix(1);
        return std::string(part);
      }
      if (semi == std::string_view::npos) break;
      rest.remove_prefix(semi + 1);
    }
  }
  auto parsed = url::parse_url(final_url);
  if (!parsed || !parsed->path.starts_with('/')) return std::nullopt;
  const std::string& path = parsed->path;
  // The last "/" is looked up before decoding, so an escaped one does not split the name.
  std::string name = utf8_lossy(percent_decode(std::string_view(path).substr(path.rfind('/') + 1)));
  // A segment without a dot, as in "/stream", counts as no file name.
  if (name.find('.') == std::string::npos) return std::nullopt;
  return name;
}

ErrorOr<FileIdentity> file_id(const std::string& url, const std::map<std::string, std::string>& headers,
                              const FileIdOptions& options) {
  http::ClientBuilder builder = http::with_user_agent(http::ClientBuilder());
  builder.timeout(options.timeout);
  if (options.ca_file) builder.ca_file(*options.ca_file);
  const http::Client client = TRY(builder.build());

  const std::string target = request_url(url);
  // Checks the status before any of the body is read: a server that ignores
  // the range is never downloaded whole.
  auto first = TRY(range_request(client, target, headers, "bytes=0-" + std::to_string(kChunk - 1)));
  TRY(check_partial(first));
  const auto range = first.header("Content-Range");
  const auto size = range ? content_range_size(*range) : std::nullopt;
  if (!size) return fail("no Content-Range size");

  FileIdentity id;
  id.size = *size;
  id.filename = file_name_of(first.header("Content-Disposition"), first.url());
  IdentityHash hash(*size);
  TRY(hash_body(first, hash));
  if (*size < kMinHashedSize) return id;

  // Both ends of a range are inclusive: for 200000 bytes this asks for 134464-199999, exactly
  // kChunk bytes.
  auto second = TRY(range_request(client, target, headers,
                                  "bytes=" + std::to_string(*size - kChunk) + "-" + std::to_string(*size - 1)));
  TRY(check_partial(second));
  TRY(hash_body(second, hash));
  id.hash = hash.hex();
  return id;
}

ErrorOr<FileIdentity> file_id(const std::string& url, const std::map<std::string, std::string>& headers) {
  return file_id(url, headers, FileIdOptions{});
}

}  // namespace vorla::fileid
