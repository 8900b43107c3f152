#include "platform/ipc_body.h"

#include <nlohmann/json.hpp>

namespace weft {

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
    return vorla::fail(std::string("invalid JSON payload: ") + e.what());
  }
  return out;
}

}  // namespace weft
