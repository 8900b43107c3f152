/*
 * Extracts typed arguments from a command call's JSON. Each getter finds its member through
 * required() or optional(), checks the JSON type and copies the value out, so results do not point
 * into the call. Failures get their common text from invalid(), and TRY hands them straight to the
 * caller. The search for repeated keys is the exception: it parses the raw payload, since the
 * parsed arguments no longer show a repeat.
 */
#include "shell/command_args.h"

#include <nlohmann/json.hpp>

#include <climits>
#include <set>

#include "base/text.h"
#include "platform/json_reader.h"

namespace vorla {
namespace {

using nlohmann::json;


}  // namespace

// Watches the keys go by during a parse instead of inspecting the result. For key "r", the payload
// {"r":{"a":1,"a":2}} gives "a". Keys nested deeper, including those of objects in an array under
// the key, are not compared.
std::optional<std::string> ArgReader::duplicate_field(const char* key) const {
  if (call_.payload.empty()) return std::nullopt;
  // Keys of the top-level object come at depth 1, those of the objects
  // they hold at depth 2.
  std::string member;
  std::set<std::string> seen;
  std::optional<std::string> repeated;
  auto watch = [&](int depth, json::parse_event_t event, json& parsed) {
    if (event != json::parse_event_t::key) return true;
    const auto& name = parsed.get_ref<const std::string&>();
    if (depth == 1) {
      member = name;
      if (member == key) {  // of a repeated member, the last counts
        // In {"r":{"a":1,"a":2},"r":{"a":1}} the second "r" wipes the repeat found in the first,
        // so the answer is none.
        seen.clear();
        repeated.reset();
      }
    } else if (depth == 2 && member == key && !repeated && !seen.insert(name).second) {
      repeated = name;
    }
    // Returning false would drop the element from the parsed result; here only the watching
    // matters.
    return true;
  };
  json parsed = json::parse(call_.payload, watch, /*allow_exceptions=*/false);
  // Text that does not parse reports no repeat, even if one was seen before the error.
  if (parsed.is_discarded()) return std::nullopt;
  return repeated;
}

std::string ArgReader::invalid(const char* key, const std::string& reason) const {
  return "invalid args `" + std::string(key) + "` for command `" + call_.name + "`: " + reason;
}

ErrorOr<const json*> ArgReader::optional(const char* key) const {
  // A bytes payload has no named members, so even an optional argument fails here instead of
  // counting as absent.
  if (call_.bytes)
    return fail(invalid(key, "command " + call_.name + " expected a value for key " + key +
                                 " but the IPC call used a bytes payload"));
  if (!call_.args || !call_.args->is_object()) return static_cast<const json*>(nullptr);
  auto it = call_.args->find(key);
  // An explicit null is treated like a missing key.
  if (it == call_.args->end() || it->is_null()) return static_cast<const json*>(nullptr);
  // Points into the call's own arguments, so it must not be used after they are gone.
  return &*it;
}

ErrorOr<const json*> ArgReader::required(const char* key) const {
  // optional() always fails for a bytes payload, which gives both lookups the same error text.
  if (call_.bytes) return optional(key);
  if (!call_.args || !call_.args->is_object() || !call_.args->contains(key))
    return fail(invalid(key, "command " + call_.name + " missing required key " + key));
  // A null value passes as present here. The typed getters then refuse it by its type, while
  // record() hands it to its reader.
  return &call_.args->at(key);
}

ErrorOr<std::string> ArgReader::text(const char* key) const {
  const json* v = TRY(required(key));
  if (!v->is_string()) return fail(invalid(key, weft::json_invalid_type(*v, "a string")));
  return v->get<std::string>();
}

ErrorOr<std::optional<std::string>> ArgReader::opt_text(const char* key) const {
  const json* v = TRY(optional(key));
  if (!v) return std::optional<std::string>();
  if (!v->is_string()) return fail(invalid(key, weft::json_invalid_type(*v, "a string")));
  return std::optional<std::string>(v->get<std::string>());
}

ErrorOr<double> ArgReader::number(const char* key) const {
  const json* v = TRY(required(key));
  // Integers pass as well as fractions: both 5 and 5.5 are numbers here.
  if (!v->is_number()) return fail(invalid(key, weft::json_invalid_type(*v, "f64")));
  return v->get<double>();
}

ErrorOr<std::optional<double>> ArgReader::opt_number(const char* key) const {
  const json* v = TRY(optional(key));
  if (!v) return std::optional<double>();
  if (!v->is_number()) return fail(invalid(key, weft::json_invalid_type(*v, "f64")));
  return std::optional<double>(v->get<double>());
}

ErrorOr<bool> ArgReader::boolean(const char* key) const {
  const json* v = TRY(required(key));
  if (!v->is_boolean()) return fail(invalid(key, weft::json_invalid_type(*v, "a boolean")));
  return v->get<bool>();
}

ErrorOr<std::optional<std::int64_t>> ArgReader::opt_integer(const char* key) const {
  const json* v = TRY(optional(key));
  if (!v) return std::optional<std::int64_t>();
  // nlohmann reads non-negative integers as unsigned, negative ones as signed.
  if (v->is_number_unsigned()) {
    std::uint64_t u = v->get<std::uint64_t>();
    // 9223372036854775807 still fits; one more would turn negative in the cast below, so it is
    // refused.
    if (u > static_cast<std::uint64_t>(INT64_MAX))
      return fail(invalid(key, "invalid value: integer `" + std::to_string(u) + "`, expected i64"));
    return std::optional<std::int64_t>(static_cast<std::int64_t>(u));
  }
  // Parsed negative numbers such as -5 end up here and need no range check.
  if (v->is_number_integer()) return std::optional<std::int64_t>(v->get<std::int64_t>());
  // Fractional notation is refused even for a whole value: 3.0 is stored as floating point.
  return fail(invalid(key, weft::json_invalid_type(*v, "i64")));
}

ErrorOr<std::uint32_t> ArgReader::u32(const char* key) const {
  const json* v = TRY(required(key));
  if (v->is_number_unsigned()) {
    std::uint64_t u = v->get<std::uint64_t>();
    // 4294967295 is the largest value accepted; 4294967296 falls through to the error.
    if (u <= 0xFFFFFFFFull) return static_cast<std::uint32_t>(u);
    return fail(invalid(key, "invalid value: integer `" + std::to_string(u) + "`, expected u32"));
  }
  // Negative integers get the message that quotes the number, as too large ones do, rather than
  // the wrong-type one.
  if (v->is_number_integer())
    return fail(invalid(key, "invalid value: integer `" + std::to_string(v->get<std::int64_t>()) +
                                 "`, expected u32"));
  return fail(invalid(key, weft::json_invalid_type(*v, "u32")));
}

ErrorOr<std::optional<std::map<std::string, std::string>>> ArgReader::opt_text_map(const char* key) const {
  const json* v = TRY(optional(key));
  using Map = std::map<std::string, std::string>;
  // Absent and empty stay distinct: a missing key gives no map, while {} gives an empty one.
  if (!v) return std::optional<Map>();
  if (!v->is_object()) return fail(invalid(key, weft::json_invalid_type(*v, "a map")));
  Map out;
  for (auto it = v->begin(); it != v->end(); ++it) {
    // One value that is not a string fails the whole map, and the error names the argument, not
    // the entry.
    if (!it->is_string()) return fail(invalid(key, weft::json_invalid_type(*it, "a string")));
    out.emplace(it.key(), it->get<std::string>());
  }
  return std::optional<Map>(std::move(out));
}

}  // namespace vorla
