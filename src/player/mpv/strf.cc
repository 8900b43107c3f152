/*
 * Expands a pattern in one pass from left to right, putting the next preformatted argument in
 * place of each placeholder.
 */
#include "player/mpv/strf.h"

#include <cstdio>

namespace vorla::player::detail {

std::string format_args(std::string_view pattern, const FormatArg* args, std::size_t count) {
  std::string out;
  out.reserve(pattern.size() + 16 * count);
  std::size_t next = 0;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    char c = pattern[i];
    // Doubled braces are tested first: "{{{}}}" with 7 gives "{7}".
    if ((c == '{' || c == '}') && i + 1 < pattern.size() && pattern[i + 1] == c) {
      out += c;
      ++i;
      continue;
    }
    if (c != '{') {
      out += c;
      continue;
    }
    std::size_t close = pattern.find('}', i);
    if (close == std::string_view::npos) {
      out.append(pattern.substr(i));
      break;
    }
    std::string_view spec = pattern.substr(i + 1, close - i - 1);
    // A placeholder without an argument left yields nothing.
    if (next < count) {
      const FormatArg& a = args[next++];
      if (spec == ":x" && a.integral) {
        char buf[32];
        // Negative values print as 64-bit two's complement: -1 gives sixteen f's.
        std::snprintf(buf, sizeof buf, "%llx", a.bits);
        out += buf;
      } else {
        out += a.text;
      }
    }
    i = close;
  }
  return out;
}

}  // namespace vorla::player::detail
