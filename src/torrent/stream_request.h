// What the streaming server answers to one request, decided without any
// network code: the route "/{token}/{hash}/{idx}/{*name}", GET and HEAD,
// the access token, the torrent lookup, one byte range.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "torrent/bt_engine.h"

namespace vorla::torrent {

inline constexpr std::size_t STREAM_CHUNK_BYTES = 262144;

// Whoever owns the torrents: hands out the stream of a file a torrent serves.
class StreamSource {
 public:
  struct NotFound {};
  using Answer = std::variant<NotFound, std::string /* engine error */, std::unique_ptr<ByteStream>>;
  virtual ~StreamSource() = default;
  // `hash` is lower case. NotFound when the torrent is not mapped or `idx` is
  // not one of the files opened from it.
  virtual Answer open_stream(const std::string& hash, std::uint64_t idx) = 0;
};

struct StreamRoute {
  std::string token, hash, name;
  std::uint64_t idx = 0;
};

// No match (404), or the parameters of the route; `error` set when a
// parameter does not decode (400).
struct RouteMatch {
  bool matched = false;
  std::optional<std::string> error;
  StreamRoute route;
};

RouteMatch match_stream_route(std::string_view target);

struct StreamReply {
  unsigned status = 200;
  std::vector<std::pair<std::string, std::string>> headers;  // in sending order
  std::string body;                     // a fixed body
  std::unique_ptr<ByteStream> stream;   // or a streamed one (GET 200/206)
  std::uint64_t stream_bytes = 0;
};

StreamReply handle_stream_request(std::string_view method, std::string_view target,
                                  std::optional<std::string_view> range_header, std::string_view token,
                                  const std::weak_ptr<StreamSource>& source);

}  // namespace vorla::torrent
