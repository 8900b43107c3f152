// Turning the body of one bridge call into its arguments. Page-sized work:
// it runs off the main thread, and it refuses bodies that would cost the
// host more than any call of the front end needs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "platform/app.h"

namespace weft {

// The largest body a call may carry; the front end's calls are a few
// hundred bytes.
inline constexpr std::size_t kMaxBodyBytes = 1 << 20;
// The deepest nesting of arrays and objects a call's JSON may have.
inline constexpr std::size_t kMaxJsonDepth = 128;

inline constexpr const char* kBodyTooLarge = "request body too large: the limit is 1048576 bytes";
inline constexpr const char* kNestingTooDeep = "invalid JSON payload: nested deeper than 128 levels";
// A call without the body key (interface_script.h), refused before its body
// is read.
inline constexpr const char* kBodyNotRead =
    "request body not read: commands take a text or byte body from __WEFT__.core.invoke or the page's own "
    "fetch, not a Blob, File, form or Request, nor a call from a frame, a worker or XMLHttpRequest";

// Whether arrays and objects in `text` nest deeper than `limit`, without
// parsing it (brackets inside strings do not count).
bool json_nesting_exceeds(std::string_view text, std::size_t limit);

struct CallBody {
  std::unique_ptr<Json> args;                      // null for a raw payload
  std::optional<std::vector<std::uint8_t>> bytes;  // set for a raw payload
  // A JSON payload's text as sent: parsed objects keep the last of two
  // equal keys, so a command that must refuse them reads the text again.
  std::string payload;
};

// A raw-bytes payload, or the JSON value of the body (an empty body is an
// empty object). Fails with the texts above or the parser's description.
ErrorOr<CallBody> parse_call_body(std::string body, bool raw);

}  // namespace weft
