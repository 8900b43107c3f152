/*
 * Delivers at most one answer per command to its sink. The ok and err forms turn their values into
 * text and pass through send(), where an atomic flag in the shared State lets the first answer out
 * and drops later ones. If the last holder lets go unanswered, the State's destructor sends a 500.
 */
#include <nlohmann/json.hpp>

#include <atomic>

#include "platform/app.h"

namespace weft {

struct Reply::State {
  explicit State(std::unique_ptr<ReplySink> s) : sink(std::move(s)) {}
  ~State() {
    // A call dropped without a reply must still settle the page's promise.
    if (!sent.exchange(true)) sink->deliver(500, "application/json", "\"the command ended without a reply\"");
  }
  std::unique_ptr<ReplySink> sink;
  std::atomic<bool> sent{false};
};

Reply::Reply(std::unique_ptr<ReplySink> sink) : state_(std::make_shared<State>(std::move(sink))) {}

void Reply::send(int status, const char* content_type, std::string body) const {
  // The exchange tests and sets in one step, so of two racing threads only one delivers. A null
  // state_ makes the call do nothing.
  if (!state_ || state_->sent.exchange(true)) return;
  state_->sink->deliver(status, content_type, std::move(body));
}

void Reply::ok(const Json& value) const {
  // With `replace`, invalid UTF-8 becomes U+FFFD; the default handler would throw.
  send(200, "application/json", value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

void Reply::ok(const OrderedJson& value) const {
  send(200, "application/json", value.dump(-1, ' ', false, OrderedJson::error_handler_t::replace));
}

void Reply::ok_null() const { send(200, "application/json", "null"); }

void Reply::ok_bytes(std::vector<std::uint8_t> bytes) const {
  send(200, "application/octet-stream", std::string(bytes.begin(), bytes.end()));
}

void Reply::err(const std::string& text) const {
  // The text goes out as a quoted JSON string.
  send(400, "application/json", Json(text).dump(-1, ' ', false, Json::error_handler_t::replace));
}

CommandCall::CommandCall() = default;
CommandCall::CommandCall(CommandCall&&) noexcept = default;
CommandCall& CommandCall::operator=(CommandCall&&) noexcept = default;
CommandCall::~CommandCall() = default;

}  // namespace weft
