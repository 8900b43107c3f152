// The part of the URL standard's parser that the host needs: absolute
// URLs only, the scheme in lower case, the host (special schemes: domain in
// ASCII lower case, IPv4 normalised, IPv6 checked; other schemes: as
// written, with controls and non-ASCII bytes percent-encoded), the port, the
// path, query and fragment texts, and the parser's error texts ("relative
// URL without a base", "empty host", "invalid port number", ...). The
// normal form (serialize) always parses back to itself.
//
// In the special schemes (http, https, ws, wss, ftp, file) a "\" in the
// path reads as "/", as the standard says.
//
// Not done here: resolving against a base, dot-segment removal, and IDNA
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
  std::optional<std::string> userinfo; // text before the authority's last "@", as written
  std::optional<std::string> host;     // none for URLs without an authority
  std::optional<std::uint16_t> port;   // none when absent or the scheme's default
  std::string path;                    // as written ("\" read as "/" in special schemes)
  std::optional<std::string> query;    // text after "?", before "#"
  std::optional<std::string> fragment; // text after "#", percent-encoded as the standard says
  std::string text;                    // the input without the white space the standard drops
};

// Parses an absolute URL; failures are the parser's error texts.
ErrorOr<Url> parse_url(std::string_view input);

// The URL written out in its normal form: lower-case scheme, "//" and the
// host for URLs with an authority, the port only when it is not the
// scheme's default, "/" for an empty special path, and the characters that
// the standard percent-encodes in the path and query encoded. Hand this,
// never the raw text, to code that tells web URLs from other texts by
// their leading "http://" or "https://".
std::string serialize(const Url& url);

}  // namespace vorla::url
