/*
 * Words the type errors for JSON values: one function describes the value found, the other sets
 * that into the full message.
 */
#include "platform/json_reader.h"

#include <nlohmann/json.hpp>

#include "base/text.h"

namespace weft {

std::string json_unexpected(const nlohmann::json& v) {
  using T = nlohmann::json::value_t;
  switch (v.type()) {
    case T::null: return "null";
    case T::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    // Signed and unsigned are read apart, so numbers above the signed 64-bit maximum print
    // unchanged.
    case T::number_integer: return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
    case T::number_unsigned: return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
    case T::number_float: return "floating point `" + vorla::debug_f64(v.get<double>()) + "`";
    // Cut before quoting, so the closing quote and the escapes stay whole.
    case T::string: return "string " + vorla::debug_quote(vorla::cut_with_ellipsis(v.get_ref<const std::string&>()));
    case T::array: return "sequence";
    case T::object: return "map";
    // Binary and discarded values end here.
    default: return "unit value";
  }
}

std::string json_invalid_type(const nlohmann::json& value, const std::string& expected) {
  return "invalid type: " + json_unexpected(value) + ", expected " + expected;
}

}  // namespace weft
