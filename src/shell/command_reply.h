// What command bodies give back, and how the router sends it.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "base/error.h"
#include "platform/app.h"

namespace vorla {

// JSON null, a JSON value, an object with ordered keys, or raw bytes.
using ReplyValue = std::variant<std::monostate, nlohmann::json, nlohmann::ordered_json, std::vector<std::uint8_t>>;

// A command body: reads its arguments from the call and runs.
using CommandBody = ErrorOr<ReplyValue> (*)(weft::CommandCall& call);

void send_reply(const weft::Reply& reply, const ErrorOr<ReplyValue>& result);

// The shared state of type T, or the error text of an unregistered state
// naming the parameter and the command.
template <typename T>
ErrorOr<std::shared_ptr<T>> managed(const weft::CommandCall& call, const char* parameter) {
  auto state = call.app ? call.app.state<T>() : nullptr;
  if (!state)
    return fail("state not managed for field `" + std::string(parameter) + "` on command `" + call.name +
                "`. You must register the state before using this command");
  return state;
}

// The success of an operation without a result, as a reply.
inline ErrorOr<ReplyValue> null_reply(const ErrorOr<void>& r) {
  if (!r) return fail(r.error());
  return ReplyValue{};
}

}  // namespace vorla
