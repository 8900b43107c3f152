/*
 * Stops at the first header whose name or value holds CR, LF or NUL; the error shows the name,
 * shortened and quoted, and leaves the value out.
 */
#include "player/mpv/http_headers.h"

#include <string_view>

#include "base/text.h"
#include "player/mpv/strf.h"

namespace vorla::player {

ErrorOr<void> check_headers(const std::map<std::string, std::string>& headers) {
  // The explicit length 3 keeps the NUL in the search set.
  auto bad = [](const std::string& s) { return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos; };
  for (const auto& [name, value] : headers) {
    if (bad(name)) return fail(strf("http-header-fields: header name {} holds CR, LF or NUL", debug_quote(cut_with_ellipsis(name))));
    if (bad(value)) return fail(strf("http-header-fields: value of header {} holds CR, LF or NUL", debug_quote(cut_with_ellipsis(name))));
  }
  return {};
}

}  // namespace vorla::player
