// How the JSON reader names a value it did not expect, for argument and
// record errors: "null", "boolean `true`", "integer `5`", "floating point
// `2.5`", "string \"a\"", "sequence", "map".
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <string>

namespace weft {

std::string json_unexpected(const nlohmann::json& value);

// "invalid type: {unexpected}, expected {expected}"
std::string json_invalid_type(const nlohmann::json& value, const std::string& expected);

}  // namespace weft
