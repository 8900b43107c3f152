// The part of the URL standard's parser that the host needs: absolute
// URLs only, the scheme in lower case, the host (special schemes: domain in
// ASCII lower case, IPv4 normalised, IPv6 checked), the port, the path,
// query and fragment texts, and the parser's error texts ("relative URL
// without a base", "empty host", "invalid port number", ...).
//
// Not done here: resolving against a base, path normalisation, and IDNA
// mapping of non-ASCII host names (kept as given; the webview maps them).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace vorla::url {

struct Url {
  std::string scheme;                  // lower case, without ":"
  std::optional<std::string> host;     // none for URLs without an authority
  std::optional<std::uint16_t> port;   // none when absent or the scheme's default
  std::string path;                    // as written
  std::optional<std::string> query;    // text after "?", before "#"
  std::optional<std::string> fragment; // text after "#", percent-encoded as the standard says
  std::string text;                    // the input without the white space the standard drops
};

// Parses an absolute URL; failures are the parser's error texts.
ErrorOr<Url> parse_url(std::string_view input);

}  // namespace vorla::url
