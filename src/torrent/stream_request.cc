/*
 * Turns a request's method, target and Range header into a complete StreamReply.
 * match_stream_route splits and decodes the target; handle_stream_request then checks the token,
 * asks the source for a stream and works out the span to send. Each failed check returns its own
 * status at once, so the order of the checks decides which one a client sees.
 */
#include "torrent/stream_request.h"

#include "base/text.h"
#include "torrent/access_token.h"
#include "torrent/byte_range.h"
#include "torrent/mime.h"

namespace vorla::torrent {
namespace {

StreamReply empty_reply(unsigned status) {
  StreamReply reply;
  reply.status = status;
  return reply;
}

StreamReply text_reply(unsigned status, std::string text) {
  StreamReply reply;
  reply.status = status;
  reply.headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
  reply.body = std::move(text);
  return reply;
}

}  // namespace

RouteMatch match_stream_route(std::string_view target) {
  RouteMatch match;
  // Absolute-form targets carry the path after the authority.
  if (target.starts_with("http://")) {
    std::size_t slash = target.find('/', 7);
    target = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
  }
  target = target.substr(0, target.find('?'));
  if (!target.starts_with('/')) return match;
  target.remove_prefix(1);
  std::string_view seg[3];
  for (auto& s : seg) {
    std::size_t slash = target.find('/');
    // Rejects an empty segment or a target with too few slashes. What remains after three segments
    // is the name and may hold slashes itself.
    if (slash == 0 || slash == std::string_view::npos) return match;
    s = target.substr(0, slash);
    target.remove_prefix(slash + 1);
  }
  if (target.empty()) return match;
  // Set before decoding, so that a bad parameter gives 400 and not 404.
  match.matched = true;
  // Decoding follows the split, so an encoded slash (%2F) stays inside its parameter.
  std::string decoded[4] = {percent_decode(seg[0]), percent_decode(seg[1]), percent_decode(seg[2]),
                            percent_decode(target)};
  for (const auto& d : decoded) {
    if (!is_valid_utf8(d)) {
      match.error = "Invalid URL: a path parameter is not valid UTF-8";
      return match;
    }
  }
  // Runs after the UTF-8 check because the error message quotes the decoded text.
  auto idx = parse_decimal_u64(decoded[2]);
  if (!idx) {
    match.error = "Invalid URL: Cannot parse `idx` with value `" + decoded[2] + "` to a `u64`";
    return match;
  }
  match.route = StreamRoute{std::move(decoded[0]), std::move(decoded[1]), std::move(decoded[3]), *idx};
  return match;
}

StreamReply handle_stream_request(std::string_view method, std::string_view target,
                                  std::optional<std::string_view> range_header, std::string_view token,
                                  const std::weak_ptr<StreamSource>& weak_source) {
  RouteMatch match = match_stream_route(target);
  if (!match.matched) return empty_reply(404);
  bool head = method == "HEAD";
  if (method != "GET" && !head) {
    StreamReply reply = empty_reply(405);
    reply.headers.emplace_back("Allow", "GET,HEAD");
    return reply;
  }
  if (match.error) return text_reply(400, *match.error);
  const StreamRoute& route = match.route;

  // A wrong token looks exactly like an unknown torrent.
  if (!token_matches(token, route.token)) return empty_reply(404);
  auto source = weak_source.lock();
  if (!source) return empty_reply(503);
  auto answer = source->open_stream(ascii_lower(route.hash), route.idx);
  // The source is held only for the lookup, so the rest of the request does not prolong its life.
  source.reset();
  if (std::holds_alternative<StreamSource::NotFound>(answer)) return empty_reply(404);
  if (auto* error = std::get_if<std::string>(&answer)) return text_reply(503, std::move(*error));
  auto stream = std::move(std::get<std::unique_ptr<ByteStream>>(answer));

  StreamReply reply;
  reply.headers.emplace_back("Accept-Ranges", "bytes");
  if (auto type = content_type_for_name(route.name)) reply.headers.emplace_back("Content-Type", std::string(*type));
  std::uint64_t len = stream->length();
  std::optional<ByteRange> range;
  // A header that yields no range leaves this empty, and the reply then takes the 200 branch.
  if (range_header) range = parse_range(*range_header);
  auto span = resolve_span(range, len);
  if (!span) {
    reply.status = 416;
    reply.headers.emplace_back("Content-Range", "bytes */" + std::to_string(len));
    return reply;
  }
  if (range) {
    reply.status = 206;
    // The span's end is exclusive, the header's inclusive: 0 to 500 of 1000 gives "bytes
    // 0-499/1000" and a Content-Length of 500.
    reply.headers.emplace_back("Content-Range", "bytes " + std::to_string(span->start) + "-" +
                                                    std::to_string(span->end - 1) + "/" + std::to_string(len));
  } else {
    reply.status = 200;
  }
  std::uint64_t count = span->end - span->start;
  reply.headers.emplace_back("Content-Length", std::to_string(count));
  // HEAD gets the same headers as GET; the stream is released here without a seek.
  if (head) return reply;
  if (span->start != 0) {
    // A fresh reply drops the headers built so far, whose length and range would not fit the error
    // text.
    if (auto sought = stream->seek(span->start); !sought) return text_reply(500, "seek: " + sought.error());
  }
  reply.stream = std::move(stream);
  // Tells the sender where to stop, since the stream can run on past the span.
  reply.stream_bytes = count;
  return reply;
}

}  // namespace vorla::torrent
