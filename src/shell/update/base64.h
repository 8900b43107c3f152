// Strict standard base64 (RFC 4648 alphabet with "+" and "/"): canonical
// "=" padding required, no white space, spare bits of the last character
// zero. Anything else does not decode.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace vorla::update {

std::optional<std::vector<std::uint8_t>> base64_decode_strict(std::string_view text);

}  // namespace vorla::update
