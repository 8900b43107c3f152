// Addresses cut down to the server they name, for text that reaches the
// log or a feedback report: user information, paths, queries and fragments
// can carry access tokens.
#pragma once

#include <string>
#include <string_view>

namespace vorla {

// Every "scheme://" run becomes "scheme://host[:port]" without its user
// information, followed by "/…" when anything came after the host; a
// magnet link, its scheme in any letter case, becomes "magnet:…". An
// address that follows a quote ends at the same quote; any other ends at
// white space, or at a quote that closes a quoted text around it (one
// followed by white space, the end, a closing bracket, a comma or a
// semicolon). Noted addresses (below) are cut whole first.
std::string redact_addresses(std::string_view text);

// A text that is one address as a whole, white space and quotes included,
// cut the same way: a magnet link to "magnet:…", any other to its server;
// a text with neither "://" nor "magnet:?" stays as it is.
std::string redact_address(std::string_view address);

// Where the first magnet link at or after `from` starts: "magnet:?" with
// its scheme in any letter case, as browsers and the entry page take it;
// npos when there is none.
std::size_t find_magnet_link(std::string_view text, std::size_t from = 0);

// Notes an address handed to libmpv. libmpv repeats it as it was given,
// and a space or a quote in it cannot be told from the text around it:
// redact_addresses cuts every noted address whole. The latest 64 are kept.
void note_loaded_address(std::string_view address);

}  // namespace vorla
