// Addresses cut down to the server they name, for text that reaches the
// log or a feedback report: user information, paths, queries and fragments
// can carry access tokens.
#pragma once

#include <string>
#include <string_view>

namespace vorla {

// Every "scheme://" run becomes "scheme://host[:port]" without its user
// information, followed by "/…" when anything came after the host; a
// magnet link becomes "magnet:…". A run ends at white space or a quote.
std::string redact_addresses(std::string_view text);

}  // namespace vorla
