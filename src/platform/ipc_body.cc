#include "platform/ipc_body.h"

#include <nlohmann/json.hpp>

#include "base/text.h"

namespace weft {
namespace {

// The parser's message ends with the token it read last, which may be
// most of the body: only its beginning is repeated. The token holds the
// page's bytes as read, which may stop inside a character or not be UTF-8
// at all: those bytes become U+FFFD, so the text stays valid UTF-8.
std::string cut_last_read(std::string message) {
  constexpr std::string_view kLastRead = "last read: '";
  auto at = message.find(kLastRead);
  if (at == std::string::npos) return vorla::utf8_lossy(vorla::cut_with_ellipsis(message, 200));
  at += kLastRead.size();
  std::string_view token(message);
  token = token.substr(at);
  if (token.ends_with('\'')) token.remove_suffix(1);
  return message.substr(0, at) + vorla::utf8_lossy(vorla::cut_with_ellipsis(token)) + "'";
}

}  // namespace

bool json_nesting_exceeds(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  bool in_string = false, escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_string = false;
      continue;
    }
    switch (c) {
      case '"': in_string = true; break;
      case '[':
      case '{':
        if (++depth > limit) return true;
        break;
      case ']':
      case '}':
        if (depth) --depth;
        break;
      default: break;
    }
  }
  return false;
}

ErrorOr<CallBody> parse_call_body(std::string body, bool raw) {
  if (body.size() > kMaxBodyBytes) return vorla::fail(kBodyTooLarge);
  CallBody out;
  if (raw) {
    out.bytes = std::vector<std::uint8_t>(body.begin(), body.end());
    out.args = std::make_unique<Json>(nullptr);
    return out;
  }
  // The parser itself does not recurse, but copying, printing and
  // comparing a value do: a page must not hand the host a value deeper
  // than those can take.
  if (json_nesting_exceeds(body, kMaxJsonDepth)) return vorla::fail(kNestingTooDeep);
  try {
    out.args = std::make_unique<Json>(body.empty() ? Json::object() : Json::parse(body));
  } catch (const Json::exception& e) {
    return vorla::fail("invalid JSON payload: " + cut_last_read(e.what()));
  }
  out.payload = std::move(body);
  return out;
}

}  // namespace weft
